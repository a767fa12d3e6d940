// Helpers for engine tests: encoding values as the host would, decoding answers.
#pragma once

#include <gtest/gtest.h>

#include "framework/engine/server.h"
#include "framework/msgpack.h"
#include "test_provider.h"

namespace fwtest {

inline tf::engine::DynamicValue MP(const tf::Value& v, const tf::Type& t) { return {tf::EncodeMsgpack(v, t), {}}; }

inline tf::Value Decode(const tf::engine::DynamicValue& dv, const tf::Type& t) {
  auto v = tf::DecodeMsgpack(dv.msgpack, t);
  EXPECT_TRUE(v) << (v ? "" : v.error().message);
  return v ? *v : tf::Value();
}

inline bool HasSummary(const tf::Diagnostics& d, const std::string& summary) {
  for (const tf::Diagnostic& x : d)
    if (x.summary == summary) return true;
  return false;
}

}  // namespace fwtest
