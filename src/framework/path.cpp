#include "framework/path.h"

#include "common/text.h"

namespace tf {

Path Path::AtName(std::string name) const {
  Path p = *this;
  p.steps_.push_back({PathStep::Kind::Attribute, std::move(name), 0});
  return p;
}

Path Path::AtMapKey(std::string key) const {
  Path p = *this;
  p.steps_.push_back({PathStep::Kind::ElementKeyString, std::move(key), 0});
  return p;
}

Path Path::AtListIndex(std::int64_t index) const {
  Path p = *this;
  p.steps_.push_back({PathStep::Kind::ElementKeyInt, {}, index});
  return p;
}

Path Path::Parent() const {
  Path p = *this;
  if (!p.steps_.empty()) p.steps_.pop_back();
  return p;
}

std::string Path::String() const {
  std::string out;
  for (const PathStep& s : steps_) {
    switch (s.kind) {
      case PathStep::Kind::Attribute:
        if (!out.empty()) out += '.';
        out += s.name;
        break;
      // A key comes from the configuration and may be of any length: the path names it by a prefix.
      case PathStep::Kind::ElementKeyString: out += "[" + ze5::QuoteBounded(s.name) + "]"; break;
      case PathStep::Kind::ElementKeyInt: out += "[" + std::to_string(s.index) + "]"; break;
    }
  }
  return out;
}

}  // namespace tf
