// The attachment replies and names: the video presign reply, the upload reply's url and record,
// the purge report, the page shown in the public-page stop, the view's page, and the kinds, names
// and links of local paths.
#include <string>
#include <vector>

#include "commands/uploads/attachments.h"
#include "commands/page/attach.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  const std::string path(f[0]);
  (void)attachment_kind(path);
  (void)image_mime_type(path);
  std::vector<std::string> paths = {path, "x.png"};
  auto names = non_image_file_names(paths);
  (void)public_attachment_hint(path, names);

  auto reply = json::parse(f[1]);
  if (!reply) return 0;
  if (auto p = parse_video_presign(*reply)) {
    // Whatever the reply says, what goes into the PUT's header may travel in one.
    fuzz::require(header_safe(p->content_type));
  }
  if (auto url = attachment_url(*reply)) {
    (void)append_attachment_link(path, image_attachment_link(path, *url));
    (void)file_attachment_link(path, *url);
  }
  (void)page::attachment_record(path, *reply);
  (void)print_attachment_purge_report(*reply);
  (void)attachment_page_shown(*reply, path);
  (void)view_page_ref(*reply);
  return 0;
}
