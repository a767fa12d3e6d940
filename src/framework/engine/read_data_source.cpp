// ReadDataSource: a lookup's result from its configuration.
#include "framework/engine/server.h"

namespace tf::engine {

ReadDataSourceResponse Server::ReadDataSource(const ze5::Context& call, const ReadDataSourceRequest& req) {
  ReadDataSourceResponse resp;
  const DataSourceEntry* e = FindDataSource(req.type_name, resp.diags);
  if (!e) return resp;
  Value config;
  // A configuration that does not decode ends the call before any data source object is made.
  if (!DecodeDynamic(req.config, e->type, "configuration", config, resp.diags)) return resp;
  std::unique_ptr<DataSource> d = NewDataSource(*e, resp.diags);
  // NewDataSource has already reported why it returned null; true asks for the data meant for data
  // sources, not resources.
  if (!d || !RequireConfigured(true, resp.diags)) return resp;
  DataSourceReadRequest rreq{Config(&e->schema, config)};
  // The state starts as the configuration, so the configured values come back unless Read changes
  // them.
  DataSourceReadResponse rresp{State(&e->schema, config), {}};
  d->Read(Operation(call), rreq, rresp);
  resp.diags.Append(rresp.diags);
  if (resp.diags.HasError()) return resp;
  if (rresp.state.Raw().IsNull()) {
    resp.diags.AddError("Missing Data Source State", "The lookup's Read set no state. This is a bug in the provider.");
    return resp;
  }
  // A finished lookup has no values still to come, so what is left unknown is returned as null.
  resp.state = EncodeDynamic(rresp.state.Raw().UnknownsToNull(), e->type);
  return resp;
}

}  // namespace tf::engine
