#include "model/outlink_graph.h"

#include <algorithm>

namespace sitegauge {

void OutlinkGraph::Add(UrlId page, std::span<const UrlId> links) {
  const std::size_t need = 2 + links.size();
  if (blocks_.empty() || blocks_.back().Size - blocks_.back().Used < need) {
    const std::size_t size = std::max(kBlockIds, need);
    blocks_.push_back({std::make_unique_for_overwrite<UrlId[]>(size), size, 0});
  }
  Block& b = blocks_.back();
  UrlId* rec = b.Data.get() + b.Used;
  rec[0] = page;
  rec[1] = static_cast<UrlId>(links.size());
  std::copy(links.begin(), links.end(), rec + 2);
  b.Used += need;
  ++pages_;
  links_ += links.size();
}

OutlinkGraph::const_iterator& OutlinkGraph::const_iterator::operator++() {
  const Block& b = graph_->blocks_[block_];
  at_ += 2 + b.Data[at_ + 1];
  if (at_ >= b.Used) {
    ++block_;
    at_ = 0;
  }
  return *this;
}

}  // namespace sitegauge
