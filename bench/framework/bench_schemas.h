// Resource-sized schemas for the benchmarks: a security-group-like resource (a set of nested
// rules with a default and validators inside) with a dozen plain attributes of every kind.
#pragma once

#include "framework/plan_modifier.h"
#include "framework/provider_interface.h"
#include "framework/validator.h"

namespace benchfw {

// Builds one fixed schema in memory and serves it through a provider whose resources differ only
// in a number. Provider::Resources returns factories; each one makes a Resource and sets its n,
// which Metadata then turns into the type name. The methods that would reach a platform have empty
// bodies, so a benchmark that drives this provider measures the framework's own work. No state is
// shared: ResourceSchema builds a new value on each call, and every resource returns an equal one.
inline tf::Schema ResourceSchema() {
  using tf::Type;
  tf::Schema s;
  s.description = "A resource of typical size, with Markdown help on every attribute.";
  // Makes one of two kinds of string attribute: computed ones, which the configuration cannot set,
  // and optional ones. The name is repeated in backticks to give the description some Markdown.
  auto str = [](const char* name, bool computed) {
    tf::Attribute a{.name = name, .type = Type::String(), .description = std::string("The `") + name + "` of the object, as the platform reports it."};
    if (computed) {
      a.computed = true;
      // Lets a plan carry over the value known from the prior state, so an update does not turn
      // the id and its like into unknowns.
      a.plan_modifiers = {tf::UseStateForUnknown()};
    } else {
      a.optional = true;
    }
    return a;
  };
  // Designated initializers must follow the order in which tf::Attribute declares its members, so
  // a new property goes in its place in that order. The planning and validation benchmarks look up
  // "rules" by name and fill it with objects that must pass these validators: at 16384 rules the
  // highest port is 1000 + 16383 = 17383, inside Between(0, 65535), and only one of the two
  // conflicting remote attributes is set.
  s.attributes = {
      str("id", true),
      {.name = "name", .type = Type::String(), .required = true, .description = "The name.", .plan_modifiers = {tf::RequiresReplace()}},
      str("description", false), str("project_id", true), str("status", true), str("created", true), str("updated", true),
      {.name = "size", .type = Type::Number(), .optional = true, .computed = true, .description = "Size in GiB."},
      {.name = "enabled", .type = Type::Bool(), .optional = true, .computed = true, .default_value = tf::Value::Bool(true)},
      {.name = "tags", .type = Type::Set(Type::String()), .optional = true, .computed = true},
      {.name = "addresses", .type = Type::Map(Type::List(Type::String())), .computed = true},
      {.name = "engine", .type = Type::String(), .optional = true, .validators = {tf::OneOf({"postgres", "kafka"})}},
      {.name = "rules",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "direction", .type = Type::String(), .required = true, .description = "ingress or egress",
                       .validators = {tf::OneOf({"ingress", "egress"})}},
                      {.name = "ethertype", .type = Type::String(), .optional = true, .computed = true,
                       .default_value = tf::Value::String("IPv4"), .validators = {tf::OneOf({"IPv4", "IPv6"})}},
                      {.name = "protocol", .type = Type::String(), .optional = true,
                       .validators = {tf::OneOf({"", "tcp", "udp", "icmp"})}},
                      {.name = "port_range_min", .type = Type::Number(), .optional = true,
                       .validators = {tf::Between(0, 65535)}},
                      {.name = "port_range_max", .type = Type::Number(), .optional = true,
                       .validators = {tf::Between(0, 65535)}},
                      {.name = "remote_ip_prefix", .type = Type::String(), .optional = true,
                       .validators = {tf::CIDR(), tf::ConflictsWithSibling({"remote_group_id"})}},
                      {.name = "remote_group_id", .type = Type::String(), .optional = true,
                       .validators = {tf::ConflictsWithSibling({"remote_ip_prefix"})}}},
       .optional = true,
       .description = "The rules, fully managed."},
  };
  return s;
}

struct Resource final : tf::Resource {
  int n = 0;
  void Metadata(const tf::MetadataRequest& req, tf::MetadataResponse& resp) override {
    // With the provider's type name "bench" and n = 0 this gives "bench_thing_0", the name the
    // planning and validation benchmarks ask for; change them together.
    resp.type_name = req.provider_type_name + "_thing_" + std::to_string(n);
  }
  void Schema(tf::SchemaResponse& resp) override { resp.schema = ResourceSchema(); }
  void Configure(const tf::ConfigureRequest&, tf::ConfigureResponse&) override {}
  void Create(const ze5::Context&, const tf::CreateRequest&, tf::CreateResponse&) override {}
  void Read(const ze5::Context&, const tf::ReadRequest&, tf::ReadResponse&) override {}
  void Update(const ze5::Context&, const tf::UpdateRequest&, tf::UpdateResponse&) override {}
  void Delete(const ze5::Context&, const tf::DeleteRequest&, tf::DeleteResponse&) override {}
  void ImportState(const ze5::Context&, const tf::ImportStateRequest&, tf::ImportStateResponse&) override {}
};

// A provider with `count` resources of that size.
struct Provider final : tf::Provider {
  // A count of zero or less gives a provider without resources, as the loop in Resources then
  // never runs.
  explicit Provider(int count) : count_(count) {}
  void Metadata(tf::ProviderMetadataResponse& resp) override { resp.type_name = "bench"; }
  void Schema(tf::SchemaResponse&) override {}
  void Configure(const ze5::Context&, const tf::ProviderConfigureRequest&, tf::ProviderConfigureResponse&) override {}
  std::vector<tf::ResourceFactory> Resources() override {
    std::vector<tf::ResourceFactory> out;
    for (int i = 0; i < count_; ++i)
      out.push_back([i] {
        // The number is captured by value, because the factory is called after the loop variable
        // is gone.
        auto r = std::make_unique<Resource>();
        r->n = i;
        // Naming the base type makes the lambda return a tf::Resource pointer and not one to the
        // derived struct.
        return std::unique_ptr<tf::Resource>(std::move(r));
      });
    return out;
  }
  std::vector<tf::DataSourceFactory> DataSources() override { return {}; }

 private:
  int count_;
};

}  // namespace benchfw
