// Rules every row of the API description must keep, whichever group adds it.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "description.h"

namespace {

using sdktest::Description;

// Checks each operation row by itself and, through the sets, against all the rows before it.
TEST(Description, GroupsAndOperationRows) {
  const auto& d = Description();
  ASSERT_EQ(d["groups"].size(), 28u);
  std::set<std::string> groups, ids, builders;
  for (const auto& g : d["groups"]) groups.insert(g["name"].get<std::string>());
  // The set drops repeats, so 28 here together with 28 rows above means that no two groups share a
  // name.
  EXPECT_EQ(groups.size(), 28u);
  const std::set<std::string> methods = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE"};
  for (const auto& op : d["operations"]) {
    const std::string name = op["name"];
    SCOPED_TRACE(name);
    EXPECT_TRUE(groups.count(op["group"].get<std::string>()));
    EXPECT_TRUE(methods.count(op["method"].get<std::string>()));
    const std::string path = op["path"];
    EXPECT_EQ(path.front(), '/');
    // A row without its own id gets one from group and name: Databases and GetDatabase give
    // "DatabasesAPIService.GetDatabase", the form that the per-operation server maps use as their
    // key.
    const std::string id = op.value("operationId", op["group"].get<std::string>() + "APIService." + name);
    EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
    // The group is part of the entry, so two groups may use the same builder name, but one group
    // may not use it twice.
    EXPECT_TRUE(builders.insert(op["group"].get<std::string>() + "/" + op.value("builder", "Api" + name + "Request")).second);
    // The 422 branch exists exactly where the operation takes a parameter or a body.
    const bool has_input = std::regex_search(path, std::regex("\\{[^}]+\\}")) || !op.value("query", sdktest::json::array()).empty() ||
                           op.contains("body");
    EXPECT_EQ(op["decode422"].get<bool>(), has_input);
    const std::string result = op["result"];
    // rfind with position 0 is a prefix test: it accepts "model:" followed by a name, not the word
    // further along.
    EXPECT_TRUE(result == "untyped" || result == "map" || result == "none" || result.rfind("model:", 0) == 0) << result;
    for (const auto& q : op.value("query", sdktest::json::array())) {
      const std::string t = q["type"];
      EXPECT_TRUE(t == "string" || t == "int32" || t == "bool") << t;
    }
  }
}

TEST(Description, Models) {
  const auto& models = Description()["models"];
  EXPECT_EQ(models.size(), 38u);
  int strict = 0;
  for (const auto& m : models) {
    // Handwritten models count towards the 38 above but are left out of the field checks and of
    // the strict count.
    if (m.value("handwritten", false)) continue;
    bool required = false;
    std::set<std::string> keys;
    for (const auto& f : m["fields"]) {
      required = required || f["class"] == "required";
      // A repeated key would go unnoticed elsewhere: Sample() writes both rows to one entry and
      // the later one wins.
      EXPECT_TRUE(keys.insert(f["key"].get<std::string>()).second) << m["name"];
    }
    // Adds 1 for a model with at least one required field, however many it has.
    strict += required;
  }
  EXPECT_EQ(strict, 27);  // the models with a strict decoder
}

}  // namespace
