// The provider service made on first need: the server can start before the provider exists,
// and the first calls, however many arrive at once, find it made exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "e2e_provider.h"
#include "framework/grpc/provider_service.h"

namespace tf {
namespace {

// Counts how often the service asks for a provider. The counter is atomic because the factory may
// run on any calling thread, and the factory holds a pointer to this object, so a Counted must be
// declared before its service and outlive it.
struct Counted {
  std::atomic<int> made{0};
  ProviderService::ProviderFactory Factory() {
    return [this] {
      ++made;
      return e2e::NewProvider();
    };
  }
};

// Each way of making the first call gets a fresh counter and service. The count must be 0 after
// construction, 1 after the first call, and still 1 after Prepare and SchemaResponse.
TEST(ProviderService, MadeOnFirstNeedAndOnlyOnce) {
  struct Case {
    const char* name;
    void (*first)(ProviderService&);
  } cases[] = {
      {"Prepare", [](ProviderService& s) { s.Prepare(); }},
      {"a schema call",
       [](ProviderService& s) {
         tfplugin6::GetProviderSchema::Response out;
         // The methods are called directly, with no server, so context and request are null. A
         // failed ASSERT leaves only this lambda, and the loop goes on.
         ASSERT_TRUE(s.GetProviderSchema(nullptr, nullptr, &out).ok());
         EXPECT_TRUE(out.resource_schemas().contains("e2e_item"));
       }},
      {"StopProvider",
       [](ProviderService& s) {
         tfplugin6::StopProvider::Response out;
         ASSERT_TRUE(s.StopProvider(nullptr, nullptr, &out).ok());
       }},
  };
  for (const Case& c : cases) {
    Counted counted;
    ProviderService service(counted.Factory());
    EXPECT_EQ(counted.made, 0) << c.name;
    c.first(service);
    EXPECT_EQ(counted.made, 1) << c.name;
    service.Prepare();
    EXPECT_TRUE(service.SchemaResponse().resource_schemas().contains("e2e_item")) << c.name;
    EXPECT_EQ(counted.made, 1) << c.name;
  }
}

// A failed call gives an empty string, which can't match the wanted answer, as the tests first
// assert that one is not empty.
std::string SchemaAnswer(ProviderService& service) {
  tfplugin6::GetProviderSchema::Response out;
  if (!service.GetProviderSchema(nullptr, nullptr, &out).ok()) return "";
  return out.SerializeAsString();
}

// Prepare's ready-made answer goes to one call; every call, before or after, gets the same.
TEST(ProviderService, EverySchemaAnswerIsWholeWithOrWithoutTheReadyOne) {
  ProviderService eager(e2e::NewProvider());
  const std::string want = eager.SchemaResponse().SerializeAsString();
  ASSERT_FALSE(want.empty());
  ProviderService service([] { return e2e::NewProvider(); });
  EXPECT_EQ(SchemaAnswer(service), want) << "before Prepare";
  service.Prepare();
  service.Prepare();  // one copy is kept, not two
  EXPECT_EQ(SchemaAnswer(service), want) << "the ready-made answer";
  EXPECT_EQ(SchemaAnswer(service), want) << "after it was handed over";
  EXPECT_EQ(SchemaAnswer(service), want);
}

TEST(ProviderService, CallsArrivingTogetherWaitForOneProvider) {
  ProviderService eager(e2e::NewProvider());
  const std::string want = eager.SchemaResponse().SerializeAsString();
  ASSERT_FALSE(want.empty());
  for (bool prepare : {false, true}) {
    Counted counted;
    ProviderService service(counted.Factory());
    constexpr int kCalls = 16;
    // Sized before the threads start, so each call writes its own element without a lock.
    std::vector<std::string> got(kCalls);
    std::atomic<bool> go{false};
    std::vector<std::thread> calls;
    for (int i = 0; i < kCalls; ++i) {
      // The threads spin until go is set, so that their calls overlap. In the second round, thread
      // 0 also runs Prepare against the others' schema calls.
      calls.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (prepare && i == 0) service.Prepare();
        got[i] = SchemaAnswer(service);
      });
    }
    go = true;
    // All threads must be joined before got is read.
    for (auto& t : calls) t.join();
    EXPECT_EQ(counted.made, 1) << "prepare " << prepare;
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(got[i], want) << "call " << i << ", prepare " << prepare;
  }
}

}  // namespace
}  // namespace tf
