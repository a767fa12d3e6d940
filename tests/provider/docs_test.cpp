// The pages under docs/resources/ and docs/data-sources/ set beside the served schemas, so a
// page cannot drift from what the provider serves. Each served type ze5_<name> has a page
// <name>.md in its folder (and each page a served type) of this form:
//
//   # ze5_<name> (Resource)                     "(Data Source)" for a lookup
//   ...
//   ## Schema
//   ### Required / ### Optional / ### Read-Only  top-level attributes by their flags: required;
//                                                optional (computed or not); computed only
//   - `attr` (String) Text, which may run on    one line per attribute, its type as the host
//     over indented lines.                      names it ("List of String", "Attributes Set"),
//                                                then ", Sensitive" when it is sensitive
//   <a id="nestedatt--attr"></a>
//   ### Nested Schema for `attr`                 one per nested attribute ("a.b" further down),
//   Required: / Optional: / Read-Only:          its attributes sorted the same way; an object
//   - `inner` (Number) ...                       type's attributes go where the object goes
//   ## Import                                    any other "## " heading ends the schema part
//
// Every attribute is listed exactly once, in its section, and every listed name is served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "served.h"

namespace ze5::provider::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const fs::path kDocs = ZE5_DOCS_DIR;

std::string TypeText(const tf::Type& t) {
  switch (t.kind()) {
    case tf::Kind::String: return "String";
    case tf::Kind::Number: return "Number";
    case tf::Kind::Bool: return "Boolean";
    case tf::Kind::List: return "List of " + TypeText(t.Elem());
    case tf::Kind::Set: return "Set of " + TypeText(t.Elem());
    case tf::Kind::Map: return "Map of " + TypeText(t.Elem());
    case tf::Kind::Object: return "Object";
    default: return "Dynamic";
  }
}

std::string KindText(const tf::Attribute& a) {
  std::string s;
  switch (a.nesting) {
    case tf::Nesting::None: s = TypeText(a.type); break;
    case tf::Nesting::Single: s = "Attributes"; break;
    case tf::Nesting::List: s = "Attributes List"; break;
    case tf::Nesting::Set: s = "Attributes Set"; break;
    case tf::Nesting::Map: s = "Attributes Map"; break;
  }
  if (a.sensitive) s += ", Sensitive";
  if (!a.deprecation_message.empty()) s += ", Deprecated";
  return s;
}

// One attribute line of a page.
struct Listed {
  std::string section;  // "Required", "Optional" or "Read-Only"
  std::string kind;     // the text in parentheses
};

// The attribute lines of a page's schema part by path ("rules.port"), as often as they appear.
std::multimap<std::string, Listed> ParseSchema(const std::string& page) {
  std::multimap<std::string, Listed> out;
  std::istringstream in(page);
  std::string line, prefix, section;
  bool inSchema = false;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) {
      inSchema = line == "## Schema";
      prefix.clear();
      section.clear();
    } else if (!inSchema) {
      continue;
    } else if (line == "### Required" || line == "### Optional" || line == "### Read-Only") {
      prefix.clear();
      section = line.substr(4);
    } else if (line.starts_with("### Nested Schema for `") && line.ends_with("`")) {
      prefix = line.substr(23, line.size() - 24) + ".";
      section.clear();
    } else if (line == "Required:" || line == "Optional:" || line == "Read-Only:") {
      section = line.substr(0, line.size() - 1);
    } else if (line.starts_with("- `")) {
      const auto close = line.find('`', 3);
      const auto open = line.find(" (", close);
      const auto end = line.find(')', open);
      if (close == std::string::npos) continue;
      Listed l{section.empty() ? "(no section)" : section, ""};
      if (open == close + 1 && end != std::string::npos) l.kind = line.substr(open + 2, end - open - 2);
      out.emplace(prefix + line.substr(3, close - 3), l);
    }
  }
  return out;
}

// An attribute as the page must list it: path, section, kind text.
struct Expected {
  std::string path, section, kind;
};

std::string SectionOf(const tf::Attribute& a) {
  if (a.required) return "Required";
  if (a.optional) return "Optional";
  return "Read-Only";
}

void ObjectTypeAttributes(const std::string& prefix, tf::Type t, const std::string& section,
                          std::vector<Expected>& out) {
  while (t.IsCollection()) t = t.Elem();
  if (t.kind() != tf::Kind::Object) return;
  for (const auto& [name, type] : t.Attributes()) {
    out.push_back({prefix + name, section, TypeText(type)});
    ObjectTypeAttributes(prefix + name + ".", type, section, out);
  }
}

void ExpectedOf(const std::vector<tf::Attribute>& attributes, const std::string& prefix, std::vector<Expected>& out) {
  for (const tf::Attribute& a : attributes) {
    out.push_back({prefix + a.name, SectionOf(a), KindText(a)});
    if (a.nesting != tf::Nesting::None) {
      ExpectedOf(a.attributes, prefix + a.name + ".", out);
    } else {
      ObjectTypeAttributes(prefix + a.name + ".", a.type, SectionOf(a), out);
    }
  }
}

// What a page gets wrong about `schema`, in words naming the attribute.
std::vector<std::string> PageProblems(const std::string& page, const tf::Schema& schema) {
  std::vector<std::string> out;
  const auto listed = ParseSchema(page);
  std::vector<Expected> expected;
  ExpectedOf(schema.attributes, "", expected);
  std::set<std::string> known;
  for (const Expected& e : expected) {
    known.insert(e.path);
    auto [from, to] = listed.equal_range(e.path);
    const auto n = std::distance(from, to);
    if (n == 0) {
      out.push_back("`" + e.path + "` is not listed (expected under " + e.section + ")");
    } else if (n > 1) {
      out.push_back("`" + e.path + "` is listed " + std::to_string(n) + " times");
    } else if (from->second.section != e.section) {
      out.push_back("`" + e.path + "` is listed under " + from->second.section + ", expected under " + e.section);
    } else if (from->second.kind != e.kind) {
      out.push_back("`" + e.path + "` is listed as (" + from->second.kind + "), expected (" + e.kind + ")");
    }
  }
  for (const auto& [path, l] : listed)
    if (!known.count(path)) out.push_back("`" + path + "` is listed under " + l.section + " but not served");
  return out;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FolderOf(const Served& s) { return s.lookup ? "data-sources" : "resources"; }

TEST(Docs, EveryServedTypeHasAPageThatListsItsSchema) {
  ASSERT_TRUE(fs::is_directory(kDocs / "resources")) << kDocs;
  std::set<fs::path> pages;
  for (const char* folder : {"resources", "data-sources"})
    for (const auto& e : fs::directory_iterator(kDocs / folder))
      if (e.path().extension() == ".md") pages.insert(e.path());
  for (const Served& s : ServedTypes()) {
    const fs::path page = kDocs / FolderOf(s) / (s.type.substr(4) + ".md");
    SCOPED_TRACE(page.string());
    if (!pages.erase(page)) {
      ADD_FAILURE() << KindName(s) << " " << s.type << " has no page " << FolderOf(s) << "/" << page.filename().string();
      continue;
    }
    const std::string text = ReadFile(page);
    const std::string title = "\n# " + s.type + (s.lookup ? " (Data Source)\n" : " (Resource)\n");
    EXPECT_NE(text.find(title), std::string::npos) << "no title line" << title;
    for (const std::string& problem : PageProblems(text, s.schema))
      ADD_FAILURE() << FolderOf(s) << "/" << page.filename().string() << ": " << problem;
  }
  for (const fs::path& stale : pages) ADD_FAILURE() << stale << " documents no served type";
}

// The provider's own block on the index page, in the same form.
TEST(Docs, TheIndexListsTheProviderSchema) {
  auto p = New("test");
  tf::SchemaResponse sr;
  p->Schema(sr);
  EXPECT_THAT(PageProblems(ReadFile(kDocs / "index.md"), sr.schema), IsEmpty());
}

// The check itself, on a page with one mistake of each kind.
TEST(Docs, NamesEachDriftByAttribute) {
  const tf::Type str = tf::Type::String();
  tf::Schema schema;
  schema.attributes = {
      {.name = "id", .type = str, .computed = true},
      {.name = "name", .type = str, .required = true},
      {.name = "secret", .type = str, .optional = true, .sensitive = true},
      {.name = "tags", .type = tf::Type::Set(str), .optional = true, .computed = true},
      {.name = "rules",
       .nesting = tf::Nesting::List,
       .attributes = {{.name = "port", .type = tf::Type::Number(), .required = true},
                      {.name = "cidr", .type = str, .optional = true}},
       .optional = true},
      {.name = "addresses", .type = tf::Type::List(tf::Type::Object({{"addr", str}})), .computed = true},
  };
  const std::string good = R"(# ze5_x (Resource)

## Schema

### Required

- `name` (String) The name,
  over two lines.

### Optional

- `secret` (String, Sensitive) A secret.
- `tags` (Set of String) Tags.
- `rules` (Attributes List) Rules. (see [below for nested schema](#nestedatt--rules))

### Read-Only

- `id` (String) The id.
- `addresses` (List of Object) Addresses. (see [below for nested schema](#nestedatt--addresses))

<a id="nestedatt--rules"></a>
### Nested Schema for `rules`

Required:

- `port` (Number) A port.

Optional:

- `cidr` (String) A range.

<a id="nestedatt--addresses"></a>
### Nested Schema for `addresses`

Read-Only:

- `addr` (String) An address.

## Import

- `id` (String) not part of the schema section.
)";
  EXPECT_THAT(PageProblems(good, schema), IsEmpty());

  struct Case {
    const char* name;
    std::string from, to;  // the edit of the good page
    std::vector<std::string> problems;
  } cases[] = {
      {"a line removed", "- `tags` (Set of String) Tags.\n", "",
       {"`tags` is not listed (expected under Optional)"}},
      {"a nested line removed", "- `cidr` (String) A range.\n", "",
       {"`rules.cidr` is not listed (expected under Optional)"}},
      {"a line twice", "### Read-Only\n\n- `id`", "### Read-Only\n\n- `name` (String) x\n- `id`",
       {"`name` is listed 2 times"}},
      {"an optional and computed line under Read-Only",
       "- `tags` (Set of String) Tags.\n- `rules` (Attributes List) Rules. (see [below for nested schema](#nestedatt--rules))\n\n### Read-Only\n",
       "- `rules` (Attributes List) Rules. (see [below for nested schema](#nestedatt--rules))\n\n### Read-Only\n\n- `tags` (Set of String) Tags.\n",
       {"`tags` is listed under Read-Only, expected under Optional"}},
      {"a stale line", "- `id` (String) The id.\n", "- `id` (String) The id.\n- `old` (String) Gone.\n",
       {"`old` is listed under Read-Only but not served"}},
      {"a wrong type", "- `port` (Number)", "- `port` (String)",
       {"`rules.port` is listed as (String), expected (Number)"}},
      {"sensitivity left out", "(String, Sensitive)", "(String)",
       {"`secret` is listed as (String), expected (String, Sensitive)"}},
      {"a nested line in the wrong section", "Required:\n\n- `port` (Number) A port.\n\nOptional:\n",
       "Optional:\n\n- `port` (Number) A port.\n",
       {"`rules.port` is listed under Optional, expected under Required"}},
      {"a nested heading misnamed", "### Nested Schema for `addresses`", "### Nested Schema for `address`",
       {"`addresses.addr` is not listed (expected under Read-Only)", "`address.addr` is listed under Read-Only but not served"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = good;
    const auto at = page.find(c.from);
    ASSERT_NE(at, std::string::npos);
    page.replace(at, c.from.size(), c.to);
    EXPECT_EQ(PageProblems(page, schema), c.problems);
  }
}

}  // namespace
}  // namespace ze5::provider::testing
