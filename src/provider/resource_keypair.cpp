// ze5_keypair: registers an SSH public key the user already holds as a compute keypair.
#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct keypairModel {
  tf::String id, name, public_key, fingerprint, type;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &keypairModel::id), tf::Field("name", &keypairModel::name),
                      tf::Field("public_key", &keypairModel::public_key),
                      tf::Field("fingerprint", &keypairModel::fingerprint), tf::Field("type", &keypairModel::type));
  }
};

// Keypairs are keyed by name; an imported state may carry only the id.
std::string keypairName(const keypairModel& m) {
  if (!m.name.IsNull() && !m.name.Get().empty()) return m.name.Get();
  return m.id.Get();
}

void applyKeypair(keypairModel& m, const client::Keypair& k) {
  KeepIdentity(m.id, k.Name);
  KeepIdentity(m.name, k.Name);
  // The get answer may leave the key out; the configured one then stays.
  if (!k.PublicKey.empty()) m.public_key = tf::String(k.PublicKey);
  m.fingerprint = tf::String(k.Fingerprint);
  m.type = tf::String(k.Type);
}

class keypairResource final : public ModelResource<keypairModel> {
 public:
  keypairResource() : ModelResource("keypair") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Registers an existing SSH public key as a ZE5 compute keypair, through the proxied compute "
        "keypair API (`POST`, `GET` and `DELETE` on `compute/v2.1/os-keypairs` under `/v1/openstack/`). "
        "The provider never generates a key: generate the key pair locally (for example with "
        "`ssh-keygen`) and give only its public half. Import takes the keypair's name.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true,
         .description = "The keypair's identity, always equal to `name` (keypairs are keyed by name).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true,
         .description = "The keypair name, as servers reference it in `key_pair`. Keypairs cannot be "
                        "renamed, so a change replaces the keypair.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "public_key", .type = str, .required = true,
         .description = "The OpenSSH public key to register (the content of a `.pub` file). Required: "
                        "without it the compute service would generate a key pair and return its "
                        "private half, which would end up in the state. A change replaces the keypair; "
                        "a text that is not an OpenSSH public key is refused at plan, before the old "
                        "keypair is deleted.",
         .plan_modifiers = {tf::RequiresReplace()},
         // One line: the key type, the key in base64 and an optional comment, separated by
         // blanks or tabs (a trailing newline, as file() reads it, is part of the form).
         .validators = {tf::Matches("[A-Za-z0-9@.-]+[ \\t]+[A-Za-z0-9+/]+={0,3}([ \\t][^\\r\\n]*)?[\\r\\n]*",
                                    "must be an OpenSSH public key (key type, base64 key, optional comment)")}},
        {.name = "fingerprint", .type = str, .computed = true,
         .description = "The public key's fingerprint, as the compute service computes it."},
        {.name = "type", .type = str, .computed = true,
         .description = "The keypair type (`ssh` or `x509`), as the compute service reports it."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, keypairModel& m, tf::CreateResponse& resp) override {
    auto made = client_->KeypairCreate(ctx, m.name.Get(), m.public_key.Get());
    // An answer without the name says nothing about the keypair the platform made under it.
    if (made && made->Name.empty()) made = Fail(AnsweredWithout("keypair", "name"));
    if (!made) return CreateCallFailed(m, resp, "Error creating keypair", made.error(), TypeName(), m.name);
    applyKeypair(m, *made);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, keypairModel& m, tf::ReadResponse& resp) override {
    auto got = client_->KeypairGet(ctx, keypairName(m));
    if (!ReadFound(got, resp, "Error reading keypair")) return;
    applyKeypair(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnDelete(const Context& ctx, keypairModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->KeypairDelete(ctx, keypairName(m)), resp.diags, "Error deleting keypair");
  }

  // The identifier is the name; the host's following Read fills in the rest.
  void ImportState(const Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    ModelResource::ImportState(ctx, req, resp);
    resp.state.SetAttribute(tf::Path::Root("name"), tf::String(req.id), resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewKeypairResource() { return std::make_unique<keypairResource>(); }

}  // namespace ze5::provider
