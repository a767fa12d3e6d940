// Every resource's and lookup's model set beside its schema, without running an operation:
// each attribute, nested ones included, bound by exactly one field, and no field naming an
// attribute the schema does not have. The framework refuses such a model only when a value
// is first read into it; here a new type fails before it ships.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "served.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An attribute as far as binding goes: its name and, when it holds objects (a nested attribute,
// or an object type in any collection), the objects' attributes.
struct Node {
  std::string name;
  bool object = false;
  std::vector<Node> children{};
};

Node NodeOfType(const std::string& name, tf::Type t) {
  while (t.IsCollection()) t = t.Elem();
  Node n{name};
  if (t.kind() != tf::Kind::Object) return n;
  n.object = true;
  for (const auto& [child, type] : t.Attributes()) n.children.push_back(NodeOfType(child, type));
  return n;
}

std::vector<Node> NodesOf(const std::vector<tf::Attribute>& attributes) {
  std::vector<Node> out;
  for (const tf::Attribute& a : attributes) {
    if (a.nesting == tf::Nesting::None) {
      out.push_back(NodeOfType(a.name, a.type));
    } else {
      out.push_back({a.name, true, NodesOf(a.attributes)});
    }
  }
  return out;
}

// What is wrong with a model's binding of `nodes`, each naming the attribute's path.
void Compare(const std::vector<tf::BoundField>& fields, const std::vector<Node>& nodes, const std::string& prefix,
             std::vector<std::string>& out) {
  std::set<std::string> bound;
  for (const tf::BoundField& f : fields) bound.insert(f.name);
  std::map<std::string, const Node*> byName;
  for (const Node& n : nodes) byName[n.name] = &n;
  for (const Node& n : nodes)
    if (!bound.count(n.name)) out.push_back("attribute " + prefix + n.name + " has no model field");
  std::set<std::string> seen, twice;
  for (const tf::BoundField& f : fields) {
    const std::string path = prefix + f.name;
    if (!seen.insert(f.name).second) {
      if (twice.insert(f.name).second) out.push_back("attribute " + path + " is bound twice");
      continue;
    }
    auto at = byName.find(f.name);
    if (at == byName.end()) {
      out.push_back("model field " + path + " names no schema attribute");
    } else if (f.model && !at->second->object) {
      out.push_back("model field " + path + " holds a nested model, but the attribute holds no object");
    } else if (f.model) {
      Compare(f.fields, at->second->children, path + ".", out);
    }
  }
}

std::vector<std::string> Mismatches(const std::vector<tf::BoundField>& fields, const tf::Schema& schema) {
  std::vector<std::string> out;
  Compare(fields, NodesOf(schema.attributes), "", out);
  return out;
}

// Resources still written without the skeleton name no model type, so nothing reaches their
// binding; each moves off this list when it moves onto ModelResource. A type not listed here
// must report its model.
TEST(ModelSweep, EveryModelBindsItsSchemaOnce) {
  for (const Served& s : ServedTypes()) {
    SCOPED_TRACE(s.type);
    if (!s.bound) {
      ADD_FAILURE() << KindName(s) << " " << s.type << " reports no model: build it on ModelResource or ModelDataSource";
      continue;
    }
    EXPECT_FALSE(s.bound->empty()) << s.type;
    for (const std::string& problem : Mismatches(*s.bound, s.schema))
      ADD_FAILURE() << KindName(s) << " " << s.type << ": " << problem;
  }
}

// The check itself, on models with one mistake each.
struct ruleModel {
  tf::String port, protocol;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("port", &ruleModel::port), tf::Field("protocl", &ruleModel::protocol));
  }
};
struct groupModel {
  tf::String id, name;
  std::optional<std::vector<ruleModel>> rules;
  std::map<std::string, ruleModel> by_name;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &groupModel::id), tf::Field("name", &groupModel::name),
                      tf::Field("name", &groupModel::name), tf::Field("rules", &groupModel::rules),
                      tf::Field("by_name", &groupModel::by_name));
  }
};
struct wholeModel {
  tf::String id;
  tf::Value rules;  // holds the nested value whole: nothing inside to bind
  ruleModel name;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &wholeModel::id), tf::Field("rules", &wholeModel::rules),
                      tf::Field("name", &wholeModel::name), tf::Field("extra", &wholeModel::id));
  }
};

TEST(ModelSweep, NamesEachMismatchByPath) {
  const tf::Type str = tf::Type::String();
  tf::Schema schema;
  schema.attributes = {
      {.name = "id", .type = str, .computed = true},
      {.name = "name", .type = str, .required = true},
      {.name = "rules",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "port", .type = str, .optional = true},
                      {.name = "protocol", .type = str, .optional = true}},
       .optional = true},
      {.name = "by_name", .type = tf::Type::Map(tf::Type::Object({{"port", str}, {"cidr", str}})), .computed = true},
      {.name = "missing", .type = str, .optional = true},
  };
  EXPECT_THAT(Mismatches(tf::BoundFields<groupModel>(), schema),
              ElementsAre("attribute missing has no model field", "attribute name is bound twice",
                          "attribute rules.protocol has no model field",
                          "model field rules.protocl names no schema attribute",
                          "attribute by_name.cidr has no model field",
                          "model field by_name.protocl names no schema attribute"));
  EXPECT_THAT(Mismatches(tf::BoundFields<wholeModel>(), schema),
              ElementsAre("attribute by_name has no model field", "attribute missing has no model field",
                          "model field name holds a nested model, but the attribute holds no object",
                          "model field extra names no schema attribute"));
  // A model that matches has nothing to say.
  schema.attributes.resize(2);
  struct fine {
    tf::String id, name;
    static constexpr auto Fields() { return tf::Fields(tf::Field("name", &fine::name), tf::Field("id", &fine::id)); }
  };
  EXPECT_THAT(Mismatches(tf::BoundFields<fine>(), schema), IsEmpty());
}

}  // namespace
}  // namespace ze5::provider::testing
