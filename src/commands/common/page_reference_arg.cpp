/*
 * Builds the one positional argument that takes a page reference, marked as required, so its help
 * text is kept in one place.
 */
#include "commands/common/page_reference_arg.h"

namespace zw {

cli::args::Arg page_reference_arg() {
  return cli::args::Arg::positional("reference",
                                    "Page reference: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id "
                                    "(rename-proof; shown as \"Permanent link\" on the page)")
      .named("REFERENCE")
      .required();
}

}  // namespace zw
