#include "reveal/reveal.h"

namespace tesmar::reveal {

Status reveal_path(const std::string&, bool) { return fail("打开文件位置的功能尚未提供"); }

}  // namespace tesmar::reveal
