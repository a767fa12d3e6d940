// ze5_images and ze5_flavors: what the platform offers the credential's tenant, all of it or
// the entries of one exact name. A name filter is never ambiguous: every match is listed.
#include "client/openstack.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// One entry of the images list. Fields() ties each member to the nested attribute of the same name
// in imagesDataSource::Schema, so a rename has to happen in both places. The order of the members
// matters too, because OnRead fills an entry by position.
struct imageItemModel {
  tf::String ID, Name, Status, Visibility;
  tf::Int64 SizeBytes, MinDiskGB, MinRAMMB;
  tf::String CreatedAt;
  std::vector<std::string> Tags;
  static constexpr auto Fields() {
    using M = imageItemModel;
    return tf::Fields(tf::Field("id", &M::ID), tf::Field("name", &M::Name), tf::Field("status", &M::Status),
                      tf::Field("visibility", &M::Visibility), tf::Field("size_bytes", &M::SizeBytes),
                      tf::Field("min_disk_gb", &M::MinDiskGB), tf::Field("min_ram_mb", &M::MinRAMMB),
                      tf::Field("created_at", &M::CreatedAt), tf::Field("tags", &M::Tags));
  }
};

// Name carries the filter from the configuration back to the state unchanged; Images is filled
// from the platform's answer alone.
struct imagesModel {
  tf::String Name;
  std::vector<imageItemModel> Images;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("name", &imagesModel::Name), tf::Field("images", &imagesModel::Images));
  }
};

// Filled by position in flavorsDataSource::OnRead. VCPUs, RAMMB and DiskGB share one type, so
// swapping two of them here would still compile and put the numbers under the wrong attributes.
struct flavorItemModel {
  tf::String ID, Name;
  tf::Int64 VCPUs, RAMMB, DiskGB;
  static constexpr auto Fields() {
    using M = flavorItemModel;
    return tf::Fields(tf::Field("id", &M::ID), tf::Field("name", &M::Name), tf::Field("vcpus", &M::VCPUs),
                      tf::Field("ram_mb", &M::RAMMB), tf::Field("disk_gb", &M::DiskGB));
  }
};

struct flavorsModel {
  tf::String Name;
  std::vector<flavorItemModel> Flavors;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("name", &flavorsModel::Name), tf::Field("flavors", &flavorsModel::Flavors));
  }
};

// Optional but not computed: the read never supplies a name of its own, it only narrows the list
// by the one configured.
tf::Attribute NameFilter(const char* description) {
  return {.name = "name", .type = tf::Type::String(), .optional = true, .description = description};
}

// Exact and case-sensitive, nothing trimmed; the empty filter keeps everything.
bool Keep(const std::string& filter, const std::string& name) { return filter.empty() || name == filter; }

class imagesDataSource final : public ClientDataSource {
 public:
  imagesDataSource() : ClientDataSource("images") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    resp.schema.description =
        "Lists the images visible to the credential's tenant (`GET /v1/openstack/image/v2/images`), "
        "optionally those of one exact name. Feed `images[0].id` to `ze5_server.image_id`.";
    resp.schema.attributes = {
        NameFilter("Exact-name filter (empty = every visible image)."),
        {.name = "images", .nesting = tf::Nesting::List,
         .attributes = {ComputedAttribute("id", str, "The Glance image id."), ComputedAttribute("name", str, "The image name."),
                        ComputedAttribute("status", str, "The Glance status (active, …)."),
                        ComputedAttribute("visibility", str, "public, private, or shared."),
                        ComputedAttribute("size_bytes", num, "The image size in bytes."),
                        ComputedAttribute("min_disk_gb", num, "Minimum disk (GiB)."),
                        ComputedAttribute("min_ram_mb", num, "Minimum RAM (MiB)."),
                        ComputedAttribute("created_at", str, "Upload timestamp."),
                        ComputedAttribute("tags", tf::Type::List(str), "Glance tags.")},
         .computed = true, .description = "The matching images, API order."},
    };
  }

  // The configuration is decoded into the model, the list is rebuilt from the API, and the whole
  // model becomes the state. Each early return leaves the state unset, with the reason in the
  // diagnostics.
  void OnRead(const Context& ctx, const tf::DataSourceReadRequest& req,
              tf::DataSourceReadResponse& resp) override {
    auto m = req.config.Get<imagesModel>(resp.diags);
    if (resp.diags.HasError()) return;
    // The request carries no filter. The name is compared here, entry by entry, which keeps the
    // match exact whatever the API's own name matching does.
    auto list = client_->ImageList(ctx);
    if (!list) return AddCallError(resp.diags, "Error listing images", list.error());
    m.Images.clear();
    // Room for the unfiltered list, an upper bound: with a filter set, fewer entries may be added.
    m.Images.reserve(list->size());
    for (const client::Image& i : *list) {
      // With the filter "debian-12", an image named "debian-12" stays while "Debian-12" and
      // "debian-12-arm" are skipped. Two images that are both named "debian-12" are both listed,
      // in the order the API gave them.
      if (!Keep(m.Name.Get(), i.Name)) continue;
      m.Images.push_back({tf::String(i.ID), tf::String(i.Name), tf::String(i.Status), tf::String(i.Visibility),
                          tf::Int64(i.SizeBytes), tf::Int64(i.MinDiskGB), tf::Int64(i.MinRAMMB),
                          tf::String(i.CreatedAt), i.Tags});
    }
    // No match is not an error here, unlike in the single-object lookups: the list is set empty,
    // and a configuration that reads images[0] then has nothing to index.
    resp.state.Set(m, resp.diags);
  }
};

// Follows the same steps as imagesDataSource, with the flavor call and model; a change to how
// filtering or failures work belongs in both.
class flavorsDataSource final : public ClientDataSource {
 public:
  flavorsDataSource() : ClientDataSource("flavors") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    resp.schema.description =
        "Lists the compute flavors visible to the credential's tenant "
        "(`GET /v1/openstack/compute/v2.1/flavors/detail`), optionally those of one exact name. "
        "Feed `flavors[0].id` to `ze5_server.flavor_id`.";
    resp.schema.attributes = {
        NameFilter("Exact-name filter (empty = every visible flavor)."),
        {.name = "flavors", .nesting = tf::Nesting::List,
         .attributes = {ComputedAttribute("id", str, "The Nova flavor id."), ComputedAttribute("name", str, "The flavor name."),
                        ComputedAttribute("vcpus", num, "vCPU count."), ComputedAttribute("ram_mb", num, "RAM (MiB)."),
                        ComputedAttribute("disk_gb", num, "Root disk (GiB).")},
         .computed = true, .description = "The matching flavors, API order."},
    };
  }

  void OnRead(const Context& ctx, const tf::DataSourceReadRequest& req,
              tf::DataSourceReadResponse& resp) override {
    auto m = req.config.Get<flavorsModel>(resp.diags);
    if (resp.diags.HasError()) return;
    auto list = client_->FlavorList(ctx);
    // A failed call ends the read before the model is touched, so a partial or empty list is never
    // stored in place of an error.
    if (!list) return AddCallError(resp.diags, "Error listing flavors", list.error());
    // Starts from an empty list, so that the entries are exactly those kept from this answer.
    m.Flavors.clear();
    m.Flavors.reserve(list->size());
    for (const client::Flavor& f : *list) {
      if (!Keep(m.Name.Get(), f.Name)) continue;
      // The values follow the member order of flavorItemModel: id, name, vCPUs, RAM, disk.
      m.Flavors.push_back({tf::String(f.ID), tf::String(f.Name), tf::Int64(f.VCPUs), tf::Int64(f.RAMMB),
                           tf::Int64(f.DiskGB)});
    }
    resp.state.Set(m, resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::DataSource> NewImagesDataSource() { return std::make_unique<imagesDataSource>(); }
std::unique_ptr<tf::DataSource> NewFlavorsDataSource() { return std::make_unique<flavorsDataSource>(); }

}  // namespace ze5::provider
