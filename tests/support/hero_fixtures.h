#pragma once
// Component hero test material: a box model as GLB bytes, and where the footprint fixtures are.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/json.h"

namespace zw::test {

// The folder of the `.kicad_mod` fixtures.
std::filesystem::path hero_fixture_dir();
// The text of one of them ("soic8_kicad5.kicad_mod", ...).
std::string hero_fixture_text(const std::string& name);

// A valid glTF 2.0 binary holding one box of `size` (metres along x, y, z) centred on `center`:
// a root node translated to `center` whose mesh has the 8 corners (float positions with exact
// min/max) and 12 triangles (unsigned 32-bit indices), one buffer, views aligned to 4 bytes.
std::string make_box_glb(const std::array<double, 3>& size, const std::array<double, 3>& center);

// GLB bytes from a document and a BIN chunk, written here independently of the program's
// writer (the JSON text padded with spaces, the BIN chunk with zeros; no BIN chunk when empty).
std::string glb_bytes(const Json& doc, const std::string& bin);

// Little-endian bytes of values, for BIN chunks.
std::string le_floats(std::initializer_list<float> values);
std::string le_u32s(std::initializer_list<std::uint32_t> values);

}  // namespace zw::test
