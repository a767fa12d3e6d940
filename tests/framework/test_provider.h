// A provider whose resource and lookup behaviour each test writes in place (function fields),
// so an engine test states only what it needs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/provider_interface.h"

namespace fwtest {

// Each function field backs one method (remove backs Delete), and an unset field makes its method
// return without touching the response. The engine then goes on with whatever it put there
// beforehand. ImportState is the exception, as it has a fallback.
struct TestResource final : tf::Resource {
  std::string name = "test_thing";
  tf::Schema schema;
  std::function<void(const tf::ConfigureRequest&, tf::ConfigureResponse&)> configure;
  std::function<void(const ze5::Context&, const tf::CreateRequest&, tf::CreateResponse&)> create;
  std::function<void(const ze5::Context&, const tf::ReadRequest&, tf::ReadResponse&)> read;
  std::function<void(const ze5::Context&, const tf::UpdateRequest&, tf::UpdateResponse&)> update;
  std::function<void(const ze5::Context&, const tf::DeleteRequest&, tf::DeleteResponse&)> remove;
  std::function<void(const ze5::Context&, const tf::ImportStateRequest&, tf::ImportStateResponse&)> import_state;

  void Metadata(const tf::MetadataRequest& req, tf::MetadataResponse& resp) override {
    // A provider type name of "test" with the default name gives "test_test_thing", so a test that
    // looks the resource up needs the prefixed form.
    resp.type_name = req.provider_type_name + "_" + name;
  }
  void Schema(tf::SchemaResponse& resp) override { resp.schema = schema; }
  void Configure(const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override {
    if (configure) configure(req, resp);
  }
  void Create(const ze5::Context& c, const tf::CreateRequest& req, tf::CreateResponse& resp) override {
    if (create) create(c, req, resp);
  }
  void Read(const ze5::Context& c, const tf::ReadRequest& req, tf::ReadResponse& resp) override {
    if (read) read(c, req, resp);
  }
  void Update(const ze5::Context& c, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override {
    if (update) update(c, req, resp);
  }
  void Delete(const ze5::Context& c, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override {
    if (remove) remove(c, req, resp);
  }
  void ImportState(const ze5::Context& c, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    // With no hook, the requested ID goes to the root attribute "id". A test whose schema has no
    // such attribute should set its own import_state.
    if (import_state) import_state(c, req, resp);
    else tf::ImportStatePassthroughID(tf::Path::Root("id"), req, resp);
  }
};

struct TestDataSource final : tf::DataSource {
  std::string name = "test_lookup";
  tf::Schema schema;
  std::function<void(const ze5::Context&, const tf::DataSourceReadRequest&, tf::DataSourceReadResponse&)> read;
  void Metadata(const tf::MetadataRequest& req, tf::MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_" + name;
  }
  void Schema(tf::SchemaResponse& resp) override { resp.schema = schema; }
  // Provider data is dropped here, so a test can't observe through this type what the engine
  // passed to a data source.
  void Configure(const tf::ConfigureRequest&, tf::ConfigureResponse&) override {}
  void Read(const ze5::Context& c, const tf::DataSourceReadRequest& req, tf::DataSourceReadResponse& resp) override {
    if (read) read(c, req, resp);
  }
};

// The provider: hands `data` to resources on Configure (nothing when the configuration holds
// unknown values, as a real provider does).
struct TestProvider final : tf::Provider {
  tf::Schema schema;
  // Holds a std::string, not a const char*, so an any_cast in a configure hook must name
  // std::string exactly or it fails.
  std::any data = std::string("client");
  // These return the concrete test types by owning pointer, which lets a test set the function
  // fields on an instance before giving it away. Results that must outlive an instance belong in
  // variables the hooks capture.
  std::vector<std::function<std::unique_ptr<TestResource>()>> resources;
  std::vector<std::function<std::unique_ptr<TestDataSource>()>> data_sources;

  void Metadata(tf::ProviderMetadataResponse& resp) override {
    resp.type_name = "test";
    resp.version = "1.0.0";
  }
  void Schema(tf::SchemaResponse& resp) override { resp.schema = schema; }
  void Configure(const ze5::Context&, const tf::ProviderConfigureRequest& req, tf::ProviderConfigureResponse& resp) override {
    // Leaving early adds no diagnostic: both data members of the response stay as they came in.
    if (!req.config.Raw().IsWhollyKnown()) return;
    resp.resource_data = data;
    resp.data_source_data = data;
  }
  std::vector<tf::ResourceFactory> Resources() override {
    std::vector<tf::ResourceFactory> out;
    // The lambda turns the concrete pointer into one to the base type. It captures f by copy, so
    // the returned factories stay valid even if the resources vector changes or the provider is
    // destroyed first.
    for (auto& f : resources) out.push_back([f] { return std::unique_ptr<tf::Resource>(f()); });
    return out;
  }
  std::vector<tf::DataSourceFactory> DataSources() override {
    std::vector<tf::DataSourceFactory> out;
    for (auto& f : data_sources) out.push_back([f] { return std::unique_ptr<tf::DataSource>(f()); });
    return out;
  }
};

}  // namespace fwtest
