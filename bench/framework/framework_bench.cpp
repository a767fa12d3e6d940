// Framework benchmarks: the GetProviderSchema answer for 25 resource-sized schemas, the value
// codec on a 1 MB state and planning a resource with 200 set elements. Targets: schema <= 1 ms,
// 1 MB round trip <= 10 ms, 200-element plan <= 5 ms.
#include <benchmark/benchmark.h>

#include "framework/engine/server.h"
#include "framework/grpc/provider_service.h"
#include "framework/msgpack.h"
#include "framework/plan_modifier.h"
#include "bench_schemas.h"

namespace {

using tf::Type;
using tf::Value;

// About 1 MB of state: 5,500 records of ten attributes each.
std::pair<Type, Value> BigState() {
  const Type rec = Type::Object({{"id", Type::String()}, {"name", Type::String()}, {"address", Type::String()},
                                 {"port", Type::Number()}, {"weight", Type::Number()}, {"enabled", Type::Bool()},
                                 {"zone", Type::String()}, {"tags", Type::List(Type::String())},
                                 {"labels", Type::Map(Type::String())}, {"created", Type::String()}});
  const Type t = Type::Object({{"id", Type::String()}, {"members", Type::List(rec)}});
  std::vector<Value> members;
  for (int i = 0; i < 5500; ++i) {
    const std::string n = std::to_string(i);
    members.push_back(Value::ObjectFrom(
        rec, {{"id", Value::String("3f2b8c1e-7d4a-4c9b-a1e2-" + std::string(12 - n.size(), '0') + n)},
              {"name", Value::String("member-" + n)},
              {"address", Value::String("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256))},
              {"port", Value::Number(8000 + i)},
              {"weight", Value::Number(i * 1000003LL)},
              {"enabled", Value::Bool(i % 2 == 0)},
              {"zone", Value::String("zone-a")},
              {"tags", Value::List(Type::String(), {Value::String("web"), Value::String("prod")})},
              {"labels", Value::Map(Type::String(), {{"team", Value::String("edge")}, {"tier", Value::String("1")}})},
              {"created", Value::String("2026-12-16T08:00:00Z")}}));
  }
  return {t, Value::ObjectFrom(t, {{"id", Value::String("lb-1")}, {"members", Value::List(rec, std::move(members))}})};
}

// What GetProviderSchema costs: the schemas as data, converted to the protocol's message.
void BM_ProviderSchema25Resources(benchmark::State& st) {
  tf::engine::Server server(std::make_unique<benchfw::Provider>(25));
  const tf::engine::GetProviderSchemaResponse schemas = server.GetProviderSchema();
  for (auto _ : st) {
    tfplugin6::GetProviderSchema::Response out;
    tf::BuildSchemaResponse(schemas, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ProviderSchema25Resources)->Unit(benchmark::kMillisecond);

void BM_MsgpackRoundTrip1MB(benchmark::State& st) {
  const auto [t, v] = BigState();
  const std::size_t size = tf::EncodeMsgpack(v, t).size();
  for (auto _ : st) {
    auto back = tf::DecodeMsgpack(tf::EncodeMsgpack(v, t), t);
    benchmark::DoNotOptimize(back);
  }
  st.counters["bytes"] = static_cast<double>(size);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * size));
}
BENCHMARK(BM_MsgpackRoundTrip1MB)->Unit(benchmark::kMillisecond);

void BM_Plan200SetElements(benchmark::State& st) {
  auto provider = std::make_unique<benchfw::Provider>(1);
  const tf::Schema schema = benchfw::ResourceSchema();
  const Type type = schema.ValueType();
  tf::engine::Server server(std::move(provider));
  const Type rule = type.Attributes()[*type.AttributeIndex("rules")].second.Elem();
  std::vector<Value> prior_rules, config_rules;
  for (int i = 0; i < 200; ++i) {
    auto r = [&](bool with_computed, int port) {
      return Value::ObjectFrom(rule, {{"direction", Value::String("ingress")},
                                      {"ethertype", with_computed ? Value::String("IPv4") : Value()},
                                      {"protocol", Value::String("tcp")},
                                      {"port_range_min", Value::Number(port)},
                                      {"port_range_max", Value::Number(port)},
                                      {"remote_ip_prefix", Value::String("0.0.0.0/0")}});
    };
    prior_rules.push_back(r(true, 1000 + i));
    config_rules.push_back(r(false, i == 0 ? 1 : 1000 + i));  // one rule changes
  }
  const Value prior = Value::ObjectFrom(type, {{"id", Value::String("sg-1")}, {"name", Value::String("web")},
                                               {"project_id", Value::String("p")},
                                               {"rules", Value::Set(rule, prior_rules)}});
  const Value config = Value::ObjectFrom(type, {{"name", Value::String("web")}, {"rules", Value::Set(rule, config_rules)}});
  // The host's proposal: configuration plus prior computed values.
  const Value proposed = Value::ObjectFrom(type, {{"id", Value::String("sg-1")}, {"name", Value::String("web")},
                                                  {"project_id", Value::String("p")},
                                                  {"rules", Value::Set(rule, config_rules)}});
  const tf::engine::PlanResourceChangeRequest req{"bench_thing_0", {tf::EncodeMsgpack(prior, type), {}},
                                                  {tf::EncodeMsgpack(proposed, type), {}},
                                                  {tf::EncodeMsgpack(config, type), {}}, {}};
  for (auto _ : st) {
    auto resp = server.PlanResourceChange(ze5::Context(), req);
    if (resp.diags.HasError()) st.SkipWithError(resp.diags.String().c_str());
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_Plan200SetElements)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
