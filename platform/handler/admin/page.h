#pragma once

#include "platform/handler/handler.h"

namespace loom::platform::handler {

// The console's answers repeat the page numbers that were asked for, not those that were used.
template <typename Item>
Reply RequestedPage(const db::Paged<Item>& found, const Paging& paging) {
  return Page(found.list, found.total, paging.page, paging.per_page);
}

}  // namespace loom::platform::handler
