// Framework benchmarks: the GetProviderSchema answer for 25 resource-sized schemas, the value
// codec on a 1 MB state, planning and validating a resource with 200 to 16k set elements.
// Targets: schema <= 1 ms, 1 MB round trip <= 10 ms, 200-element plan <= 5 ms; planning and
// validation linear in the elements (16k at most 20 times the CPU of 1k).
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

// `n` security-group rules of the bench schema, ports 1000 on; the first one on port `first_port`.
std::vector<Value> Rules(const Type& rule, int n, bool with_computed, int first_port) {
  std::vector<Value> out;
  for (int i = 0; i < n; ++i) {
    const int port = i == 0 ? first_port : 1000 + i;
    out.push_back(Value::ObjectFrom(rule, {{"direction", Value::String(i % 2 ? "egress" : "ingress")},
                                           {"ethertype", with_computed ? Value::String("IPv4") : Value()},
                                           {"protocol", Value::String("tcp")},
                                           {"port_range_min", Value::Number(port)},
                                           {"port_range_max", Value::Number(port)},
                                           {"remote_ip_prefix", Value::String("10.0.0.0/8")}}));
  }
  return out;
}

Type RuleType(const Type& resource) { return resource.Attributes()[*resource.AttributeIndex("rules")].second.Elem(); }

// Planning a change of one rule among `n` (it sorts first, so every other rule moves one place).
void BM_PlanSetElements(benchmark::State& st) {
  const auto n = static_cast<int>(st.range(0));
  const tf::Schema schema = benchfw::ResourceSchema();
  const Type type = schema.ValueType();
  tf::engine::Server server(std::make_unique<benchfw::Provider>(1));
  const Type rule = RuleType(type);
  const std::vector<Value> prior_rules = Rules(rule, n, true, 1000), config_rules = Rules(rule, n, false, 1);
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
BENCHMARK(BM_PlanSetElements)->Arg(200)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Unit(benchmark::kMillisecond);

// ValidateResourceConfig of `n` rules, each with validators on six attributes. Linear: 16k
// rules may cost at most 20 times the CPU of 1k.
void BM_ValidateSetElements(benchmark::State& st) {
  const auto n = static_cast<int>(st.range(0));
  const tf::Schema schema = benchfw::ResourceSchema();
  const Type type = schema.ValueType();
  tf::engine::Server server(std::make_unique<benchfw::Provider>(1));
  const Value config = Value::ObjectFrom(
      type, {{"name", Value::String("web")}, {"rules", Value::Set(RuleType(type), Rules(RuleType(type), n, false, 1))}});
  const tf::engine::ValidateConfigRequest req{"bench_thing_0", {tf::EncodeMsgpack(config, type), {}}};
  for (auto _ : st) {
    auto resp = server.ValidateResourceConfig(ze5::Context(), req);
    if (resp.diags.HasError()) st.SkipWithError(resp.diags.String().c_str());
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_ValidateSetElements)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
