// The queue of the names of the jobs whose reports are still to come.
#include "app/waiting_names.h"

namespace fp {

namespace {

// The names already dropped are moved out of the buffer once they are at
// least this many and more than half of it: each unit is then moved at
// most once on average, and the buffer stays within twice what waits.
constexpr size_t kLeastDroppedToMove = size_t{16} * 1024;

}  // namespace

void WaitingNames::Push(std::u16string_view source, std::u16string_view target) {
  names_.append(source).append(target);
  sizes_.emplace_back(source.size(), target.size());
}

std::u16string_view WaitingNames::FrontSource() const {
  return std::u16string_view(names_).substr(front_, sizes_.front().first);
}

std::u16string_view WaitingNames::FrontTarget() const {
  const auto [source, target] = sizes_.front();
  return std::u16string_view(names_).substr(front_ + source, target);
}

void WaitingNames::Pop() {
  front_ += sizes_.front().first + sizes_.front().second;
  sizes_.pop_front();
  if (sizes_.empty()) {
    names_.clear();
    front_ = 0;
  } else if (front_ >= kLeastDroppedToMove && front_ > names_.size() / 2) {
    names_.erase(0, front_);
    front_ = 0;
  }
}

}  // namespace fp
