// The library that links every layer holds no code of its own: this unit only carries the
// precompiled header the layers share.
