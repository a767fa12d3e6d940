// The provider under the framework's engine on native types, configured against the fake
// platform: what the resource and lookup tests drive, as the host would (plan, apply, read,
// import, lookups), with the host's own checks on every answer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/timing.h"
#include "fakes/platform.h"
#include "framework/engine/server.h"
#include "framework/msgpack.h"
#include "hostcheck/host_rules.h"
#include "provider/provider.h"

namespace ze5::provider::testing {

inline const std::string kProxy = "/v1/openstack/";

inline tf::engine::DynamicValue Encode(const tf::Value& v, const tf::Type& t) { return {tf::EncodeMsgpack(v, t), {}}; }

inline tf::Value Decode(const tf::engine::DynamicValue& dv, const tf::Type& t) {
  if (dv.msgpack.empty()) return tf::Value::Null(t);
  auto v = tf::DecodeMsgpack(dv.msgpack, t);
  EXPECT_TRUE(v) << (v ? "" : v.error().message);
  return v ? *v : tf::Value();
}

inline std::vector<std::string> Summaries(const tf::Diagnostics& d) {
  std::vector<std::string> out;
  for (const tf::Diagnostic& x : d) out.push_back(x.summary);
  return out;
}

inline tf::Value Str(const char* s) { return tf::Value::String(s); }

// The result of one host step: the value the provider answered and its diagnostics.
struct Step {
  tf::Value value;
  tf::Diagnostics diags;
};

// The provider whose configure step hands out a client that waits with `timing` (a fake, so
// that ten minutes of polling run at once), made from the same provider block.
class TimedProvider final : public tf::Provider {
 public:
  explicit TimedProvider(std::shared_ptr<const client::Timing> timing)
      : inner_(New(std::string(kVersion))), timing_(std::move(timing)) {}
  void Metadata(tf::ProviderMetadataResponse& resp) override { inner_->Metadata(resp); }
  void Schema(tf::SchemaResponse& resp) override { inner_->Schema(resp); }
  std::vector<tf::ResourceFactory> Resources() override { return inner_->Resources(); }
  std::vector<tf::DataSourceFactory> DataSources() override { return inner_->DataSources(); }
  void Configure(const Context& ctx, const tf::ProviderConfigureRequest& req,
                 tf::ProviderConfigureResponse& resp) override {
    inner_->Configure(ctx, req, resp);
    if (resp.diags.HasError() || !resp.resource_data.has_value()) return;
    auto cfg = req.config.Get<providerConfig>(resp.diags);
    client::Config cc;
    cc.Endpoint = cfg.Endpoint.Get();
    cc.APIKey = cfg.APIKey.Get();
    cc.APISecret = cfg.APISecret.Get();
    cc.Issuer = cfg.Issuer.Get();
    cc.CABundle = cfg.CABundle.Get();
    cc.FactoryEndpoint = cfg.FactoryEndpoint.Get();
    auto made = client::New(std::move(cc), timing_);
    ASSERT_TRUE(made) << made.error().text();
    resp.resource_data = *made;
    resp.data_source_data = *made;
  }

 private:
  std::unique_ptr<tf::Provider> inner_;
  std::shared_ptr<const client::Timing> timing_;
};

class Harness {
 public:
  // With a timing, the client's waits use it instead of the real clock.
  explicit Harness(std::shared_ptr<const client::Timing> timing = nullptr)
      : server(std::make_unique<tf::engine::Server>(timing ? std::unique_ptr<tf::Provider>(std::make_unique<TimedProvider>(std::move(timing)))
                                                           : New(std::string(kVersion)))) {
    EXPECT_TRUE(server->GetProviderSchema().diags.Empty()) << server->GetProviderSchema().diags.String();
  }

  // Configures the provider for the fake platform; `extra` adds or overrides attributes.
  tf::Diagnostics Configure(std::vector<std::pair<std::string, tf::Value>> extra = {}) {
    std::vector<std::pair<std::string, tf::Value>> attrs = {
        {"endpoint", tf::Value::String(fake.api.URL())},
        {"issuer", tf::Value::String(fake.issuer.URL())},
        {"api_key", Str("key")},
        {"api_secret", Str("secret")},
        {"ca_bundle", tf::Value::String(fake.pki.ca_pem)},
    };
    for (auto& e : extra) {
      bool replaced = false;
      for (auto& a : attrs)
        if (a.first == e.first) a.second = e.second, replaced = true;
      if (!replaced) attrs.push_back(e);
    }
    const tf::Type t = server->GetProviderSchema().provider->ValueType();
    return server->ConfigureProvider(Context::Background(), {"1.11.4", Encode(tf::Value::ObjectFrom(t, attrs), t)})
        .diags;
  }

  const tf::Schema& ResourceSchema(const std::string& type) const {
    return *server->GetProviderSchema().resources.at(type);
  }
  const tf::Schema& LookupSchema(const std::string& type) const {
    return *server->GetProviderSchema().data_sources.at(type);
  }

  // A resource configuration from named values (others null).
  tf::Value ResourceConfig(const std::string& type, std::vector<std::pair<std::string, tf::Value>> attrs) const {
    return tf::Value::ObjectFrom(ResourceSchema(type).ValueType(), std::move(attrs));
  }

  // Plans the change from `prior` to `config` (null config: destroy), checked as the host would.
  Step Plan(const std::string& type, const tf::Value& prior, const tf::Value& config,
            std::vector<tf::Path>* replace = nullptr) {
    const tf::Schema& s = ResourceSchema(type);
    const tf::Type t = s.ValueType();
    const tf::Value proposed = config.IsNull() ? tf::Value::Null(t) : hostcheck::ProposedNew(s, prior, config);
    auto r = server->PlanResourceChange(Context::Background(),
                                        {type, Encode(prior, t), Encode(proposed, t), Encode(config, t), ""});
    Step out{Decode(r.planned_state, t), r.diags};
    if (!r.diags.HasError() && !config.IsNull())
      for (const std::string& p : hostcheck::AssertPlanValid(s, prior, config, out.value)) ADD_FAILURE() << p;
    if (replace) *replace = r.requires_replace;
    return out;
  }

  // `ctx` is the call's own context, as the host's cancellation reaches it.
  Step Apply(const std::string& type, const tf::Value& prior, const tf::Value& planned, const tf::Value& config,
             const Context& ctx = Context::Background()) {
    const tf::Type t = ResourceSchema(type).ValueType();
    auto r = server->ApplyResourceChange(ctx,
                                         {type, Encode(prior, t), Encode(planned, t), Encode(config, t), ""});
    Step out{Decode(r.new_state, t), r.diags};
    if (!r.diags.HasError() && !out.value.IsNull()) {
      for (const std::string& p : hostcheck::AssertObjectCompatible(planned, out.value)) ADD_FAILURE() << p;
      for (const std::string& p : hostcheck::AssertResultValid(ResourceSchema(type), out.value)) ADD_FAILURE() << p;
    }
    return out;
  }

  // Plan and apply a create of `config`.
  Step Create(const std::string& type, const tf::Value& config, const Context& ctx = Context::Background()) {
    const tf::Value prior = tf::Value::Null(ResourceSchema(type).ValueType());
    Step plan = Plan(type, prior, config);
    if (plan.diags.HasError()) return plan;
    return Apply(type, prior, plan.value, config, ctx);
  }

  Step Destroy(const std::string& type, const tf::Value& prior) {
    const tf::Value null = tf::Value::Null(ResourceSchema(type).ValueType());
    return Apply(type, prior, null, null);
  }

  Step Read(const std::string& type, const tf::Value& state) {
    const tf::Type t = ResourceSchema(type).ValueType();
    auto r = server->ReadResource(Context::Background(), {type, Encode(state, t), ""});
    return {Decode(r.new_state, t), r.diags};
  }

  Step Import(const std::string& type, const std::string& id) {
    const tf::Type t = ResourceSchema(type).ValueType();
    auto r = server->ImportResourceState(Context::Background(), {type, id});
    Step out{tf::Value::Null(t), r.diags};
    if (!r.imported.empty()) out.value = Decode(r.imported[0].state, t);
    return out;
  }

  // Reads a lookup of `type` configured with `attrs`.
  Step Lookup(const std::string& type, std::vector<std::pair<std::string, tf::Value>> attrs) {
    const tf::Schema& s = LookupSchema(type);
    const tf::Type t = s.ValueType();
    auto r = server->ReadDataSource(Context::Background(),
                                    {type, Encode(tf::Value::ObjectFrom(t, std::move(attrs)), t)});
    Step out{Decode(r.state, t), r.diags};
    if (!r.diags.HasError())
      for (const std::string& p : hostcheck::AssertResultValid(s, out.value)) ADD_FAILURE() << p;
    return out;
  }

  fakes::Platform fake;
  std::unique_ptr<tf::engine::Server> server;
};

// An attribute of a known object value ("" path steps by name).
inline tf::Value Attr(const tf::Value& obj, const char* name) {
  const tf::Value* v = obj.Attribute(name);
  return v ? *v : tf::Value();
}

// A create that failed once the platform had made the object: an error, and a state the host can
// keep as tainted (conforming, wholly known) that names the object by `id`.
inline void ExpectTracked(const Harness& h, const std::string& type, const Step& made, const tf::Value& id) {
  EXPECT_TRUE(made.diags.HasError());
  ASSERT_FALSE(made.value.IsNull()) << "the object the platform made is not in state";
  EXPECT_EQ(Attr(made.value, "id"), id);
  for (const std::string& p : hostcheck::AssertResultValid(h.ResourceSchema(type), made.value)) ADD_FAILURE() << p;
}

// The host's check of a configuration, which it runs before any plan: the validators' diagnostics.
inline tf::Diagnostics ValidateConfig(Harness& h, const std::string& type, const tf::Value& config) {
  const tf::Type t = h.ResourceSchema(type).ValueType();
  return h.server->ValidateResourceConfig(Context::Background(), {type, Encode(config, t)}).diags;
}

// Named attribute values, as configurations and states are written in tests.
using Attrs = std::vector<std::pair<std::string, tf::Value>>;

// `base` with each of `extra` set on top: an attribute of the same name is replaced, any other added.
inline Attrs WithAttributes(Attrs base, const Attrs& extra) {
  for (const auto& e : extra) {
    bool replaced = false;
    for (auto& b : base)
      if (b.first == e.first) b.second = e.second, replaced = true;
    if (!replaced) base.push_back(e);
  }
  return base;
}

// The host's road from an existing object `prior` to `config`: validation, the plan, then its
// apply (a replacement as a delete, then a create), stopping at the first error. The
// diagnostics of the step that failed, or of the last one.
inline tf::Diagnostics HostApply(Harness& h, const std::string& type, const tf::Value& prior, const tf::Value& config) {
  tf::Diagnostics checked = ValidateConfig(h, type, config);
  if (checked.HasError()) return checked;
  std::vector<tf::Path> replace;
  Step plan = h.Plan(type, prior, config, &replace);
  if (plan.diags.HasError()) return plan.diags;
  if (replace.empty()) return h.Apply(type, prior, plan.value, config).diags;
  Step gone = h.Destroy(type, prior);
  if (gone.diags.HasError()) return gone.diags;
  return h.Create(type, config).diags;
}

}  // namespace ze5::provider::testing
