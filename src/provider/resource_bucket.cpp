// ze5_bucket: an object-storage bucket, known by its name, with its object versioning (the one
// setting that changes in place) and its usage figures. The platform has no call that reads one
// bucket: it is looked up in the bucket list, and missing from it means gone.
#include "client/typed.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct bucketModel {
  tf::String id, name;
  tf::Int64 size_bytes, objects;
  tf::String versioning;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &bucketModel::id), tf::Field("name", &bucketModel::name),
                      tf::Field("size_bytes", &bucketModel::size_bytes), tf::Field("objects", &bucketModel::objects),
                      tf::Field("versioning", &bucketModel::versioning));
  }
};

void applyUsage(bucketModel& m, const client::Bucket& b) {
  m.size_bytes = tf::Int64(b.SizeBytes);
  m.objects = tf::Int64(b.Objects);
}

class bucketResource final : public ModelResource<bucketModel> {
 public:
  bucketResource() : ModelResource("bucket") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type num = tf::Type::Number();
    resp.schema.description =
        "Manages a ZE5 object-storage bucket (through `/v1/object-storage/buckets`) and its object "
        "versioning. The platform makes the provider's credential the bucket's owner. The name replaces "
        "the bucket; `versioning` changes in place. The platform refuses to delete a bucket that still "
        "holds objects. Import takes the bucket's name.";
    resp.schema.attributes = {
        {.name = "id", .type = tf::Type::String(), .computed = true,
         .description = "The bucket name (the platform knows buckets by name).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = tf::Type::String(), .required = true,
         .description = "The bucket name, as the platform checks it. A change replaces the bucket.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "size_bytes", .type = num, .computed = true,
         .description = "Total stored bytes, from the platform's usage figures (0 until the first refresh "
                        "after create)."},
        {.name = "objects", .type = num, .computed = true,
         .description = "Number of stored objects, from the platform's usage figures (0 until the first "
                        "refresh after create)."},
        {.name = "versioning", .type = tf::Type::String(), .optional = true, .computed = true,
         .description = "Object versioning: `enabled` or `suspended`, changed in place. There is no way back "
                        "to never-versioned: `suspended` stops keeping new versions and leaves the stored "
                        "ones. Unset, the bucket keeps what it has and the state shows the platform's "
                        "status (`unset` when it could not be read after create); removing it from the "
                        "configuration changes nothing.",
         .validators = {tf::OneOf({"enabled", "suspended"})}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, bucketModel& m, tf::CreateResponse& resp) override {
    auto made = client_->BucketCreate(ctx, m.name.Get());
    if (!made) return CreateCallFailed(m, resp, "Error creating bucket", made.error(), TypeName(), m.name);
    m.id = m.name;
    // The usage figures are first read at the next refresh.
    m.size_bytes = tf::Int64(0);
    m.objects = tf::Int64(0);
    applyVersioning(ctx, m, resp.diags);
    // Even when the versioning could not be set, the bucket exists: it stays in state, and the
    // error has the host mark it tainted rather than lose track of it.
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, bucketModel& m, tf::ReadResponse& resp) override {
    auto got = client_->BucketGet(ctx, m.name.Get());
    if (!ReadFound(got, resp, "Error reading bucket")) return;
    applyUsage(m, **got);
    auto status = client_->BucketVersioningGet(ctx, m.name.Get());
    if (status) {
      m.versioning = KeepLetterCase(m.versioning, *status);
    } else {
      resp.diags.AddWarning("Bucket versioning unavailable",
                            "Read the bucket, but its versioning state could not be read: " + status.error().text());
    }
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, bucketModel& m, bucketModel& prior,
                tf::UpdateResponse& resp) override {
    if (!applyVersioning(ctx, m, resp.diags)) {
      // The platform holds another status than asked: state says so, with the figures it had.
      m.size_bytes = prior.size_bytes;
      m.objects = prior.objects;
      return resp.state.Set(m, resp.diags);
    }
    if (resp.diags.HasError()) return;
    auto got = client_->BucketGet(ctx, m.name.Get());
    if (!got) return AddCallError(resp.diags, "Error reading bucket", got.error());
    // Gone from the list between the versioning call and now: there are no figures to give, and
    // state keeps its last known values until the next refresh removes the bucket.
    if (!got->has_value()) {
      return resp.diags.AddError("Bucket not found",
                                 "The bucket " + Quote(m.name.Get()) +
                                     " is no longer in the platform's bucket list after its versioning was "
                                     "set; it may have been deleted outside Terraform. The state is left as it "
                                     "was; the next refresh removes the bucket from it, and the next plan "
                                     "creates it again.");
    }
    applyUsage(m, **got);
    resp.state.Set(m, resp.diags);
  }

  void OnDelete(const Context& ctx, bucketModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->BucketDelete(ctx, m.name.Get()), resp.diags, "Error deleting bucket");
  }

  // The identifier is the name; the host's following Read fills in the rest.
  void ImportState(const Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    resp.state.SetAttribute(tf::Path::Root("name"), tf::String(req.id), resp.diags);
    ModelResource::ImportState(ctx, req, resp);
  }

 private:
  // Makes the platform's versioning what the model asks for, if it asks, and reads it back.
  // False when the platform took the call but reports another status than asked: the model then
  // holds the platform's status and the diagnostics an error saying so, since a success would
  // report a change the bucket does not hold.
  bool applyVersioning(const Context& ctx, bucketModel& m, tf::Diagnostics& diags) const {
    const bool wanted = m.versioning.IsKnown();
    if (wanted) {
      if (auto set = client_->BucketVersioningSet(ctx, m.name.Get(), m.versioning.Get()); !set) {
        // Not known to hold now: neither what was asked for nor what was there before.
        m.versioning = tf::String::Null();
        AddCallError(diags, "Error setting bucket versioning", set.error());
        return true;
      }
    }
    auto status = client_->BucketVersioningGet(ctx, m.name.Get());
    if (!status) {
      diags.AddWarning("Bucket versioning state unavailable",
                       "The bucket exists and is managed; its versioning state could not be read back: " +
                           status.error().text());
      if (!wanted) m.versioning = tf::String("unset");
      return true;
    }
    const tf::String held = KeepLetterCase(m.versioning, *status);
    if (!wanted || held == m.versioning) {
      m.versioning = held;
      return true;
    }
    diags.AddError("Bucket versioning not applied",
                   "The platform accepted versioning " + Quote(m.versioning.Get()) + " for the bucket " +
                       Quote(m.name.Get()) + " but reports " + Quote(*status) +
                       "; the state holds the platform's status, and the next plan asks for the change again.");
    m.versioning = held;
    return false;
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewBucketResource() { return std::make_unique<bucketResource>(); }

}  // namespace ze5::provider
