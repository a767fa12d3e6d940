// The load balancer's public face: a floating IP from the site pool on the VIP port and an edge
// exposure that targets it on one TCP listener port. Exposures are only ever found through the
// floating IP they target. One under another name belongs to whoever made it: it is never
// deleted, and while it targets the address the floating IP is not released.
#include <algorithm>

#include "provider/floating_ip_pool.h"
#include "provider/loadbalancer.h"

namespace ze5::provider {
namespace {

// The external network the edge can reach.
constexpr const char* kSitePool = "provider-network";
// The description of a floating IP made for a public face; the platform keeps it, so the
// floating IP is known again after its balancer was deleted outside.
constexpr const char* kFaceDescriptionHead = "public face of load balancer ";
constexpr const char* kFaceDescriptionTail = " (managed by ZE5)";
constexpr std::size_t kExposureNameMax = 30;

// The next character of `s` at `i` as a code point, advancing `i`; an invalid byte (a bad
// lead, a missing or bad continuation, an overlong form, a surrogate, beyond U+10FFFF) is -1
// and one byte long.
long NextRune(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return s[i++];
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  long r = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, r = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, r = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return -1;
  }
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = b(i + k);
    if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) {
      ++i;
      return -1;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  i += len;
  return r;
}

// Simple lower-case mapping as far as it can land in [a-z]: ASCII letters, the Kelvin sign and
// the capital I with dot above. Every other character stays what it is.
long LowerRune(long r) {
  if (r >= 'A' && r <= 'Z') return r - 'A' + 'a';
  if (r == 0x212A) return 'k';
  if (r == 0x0130) return 'i';
  return r;
}

void TrimDashEnd(std::string& s) {
  while (!s.empty() && s.back() == '-') s.pop_back();
}

bool HasText(const tf::String& s) { return s.IsKnown() && !s.Get().empty(); }

const client::EdgeExposure* Named(const std::vector<client::EdgeExposure>& list, const std::string& name) {
  if (name.empty()) return nullptr;
  for (const client::EdgeExposure& e : list)
    if (e.Name == name) return &e;
  return nullptr;
}

// Deletes an exposure, a 404 counting as success; a failure reads "<what> <id> (<hostname>)<why>: <error>".
Status DeleteExposure(const client::Client& c, const Context& ctx, const client::EdgeExposure& e,
                      const std::string& what, const std::string& why = "") {
  auto st = c.EdgeExposureDelete(ctx, e.ID);
  if (st || IsNotFound(st.error())) return {};
  return Fail(Err::Wrap(what + " " + e.ID + " (" + e.Hostname + ")" + why + ": " + st.error().text(), st.error()));
}

// What the prior state proves of the exposures this balancer made: the one whose id it recorded,
// and the address of the floating IP it had on its VIP port.
struct OwnRecord {
  std::string exposureID, address;
  bool Proves(const client::EdgeExposure& e) const {
    return (!exposureID.empty() && e.ID == exposureID) || (!address.empty() && e.TargetIP == address);
  }
};

OwnRecord RecordOf(const loadBalancerModel* prior) {
  if (!prior) return {};
  return {prior->public_exposure_id.IsKnown() ? prior->public_exposure_id.Get() : "",
          HasText(prior->floating_ip_address) ? prior->floating_ip_address.Get() : ""};
}

std::string NotTakenOver(const client::EdgeExposure& e, const std::string& name) {
  return "the edge exposure " + e.ID + " (" + e.Hostname + ") carries the name " + Quote(name) +
         " that this load balancer derives, but targets " + (e.TargetIP.empty() ? std::string("no address") : e.TargetIP) +
         ", which is not a floating IP this load balancer published \u2014 it belongs to whoever made it and is not "
         "taken over; nothing was deleted. Delete or rename it (`ze5 edge list`), or give the load balancer another "
         "name";
}

// The floating IPs at `address` (none for the empty text).
Result<std::vector<client::FloatingIP>> FloatingIPsAt(const client::Client& c, const Context& ctx,
                                                      const std::string& address) {
  if (address.empty()) return std::vector<client::FloatingIP>{};
  return c.FloatingIPList(ctx, {{"floating_ip_address", {address}}});
}

// Whether the address an exposure targets now sits on a port other than `vipPortID`: the
// floating IP moved (to a server, or to a successor balancer that took the face over), and the
// exposure publishes that port now, not this balancer.
Result<bool> HeldElsewhere(const client::Client& c, const Context& ctx, const client::EdgeExposure& e,
                           const std::string& vipPortID) {
  auto fips = FloatingIPsAt(c, ctx, e.TargetIP);
  if (!fips) return Fail(fips.error());
  for (const client::FloatingIP& f : *fips)
    if (!f.PortID.empty() && f.PortID != vipPortID) return true;
  return false;
}

}  // namespace

std::string lbFaceDescription(std::string_view name) {
  return std::string(kFaceDescriptionHead) + std::string(name) + kFaceDescriptionTail;
}

bool lbIsFaceFloatingIP(const client::FloatingIP& f) {
  const std::string_view d = f.Description;
  const std::string_view head = kFaceDescriptionHead, tail = kFaceDescriptionTail;
  return d.size() > head.size() + tail.size() && d.starts_with(head) && d.ends_with(tail);
}

namespace {

// What a publish finds under the derived name beside the VIP port's floating IP, and makes of it.
struct Found {
  std::optional<client::EdgeExposure> left;    // ours on an address we no longer hold: replaced
  std::optional<client::FloatingIP> taken;     // our floating IP elsewhere, `exposure` on it: moved here
  std::optional<client::EdgeExposure> exposure;
  std::optional<client::FloatingIP> released;  // our floating IP left unattached behind `left`
};

// The exposure under the derived name that targets no floating IP of the VIP port, when there is
// one. Names are unique in the tenant, so it refuses the create of ours unless it is this
// balancer's own: the prior state proves it (left on an address that was released outside), or
// it targets a floating IP that this resource made for a public face (the description it writes
// says so). That floating IP is moved onto the VIP port when the port has none, the exposure
// then publishing this balancer (the leftovers of a balancer of this name deleted outside, or
// the predecessor of a replacement made before the old one goes); otherwise, left unattached,
// it is released and the exposure made again on the port's own. Any other exposure is someone
// else's, whatever its target, and is never deleted.
Result<Found> FindOwn(const client::Client& c, const Context& ctx, const std::vector<client::EdgeExposure>& exposures,
                      const std::string& name, const OwnRecord& record, bool portHasFloatingIP) {
  Found out;
  const client::EdgeExposure* named = Named(exposures, name);
  if (!named) return out;
  if (record.Proves(*named)) {
    out.left = *named;
    return out;
  }
  auto fips = FloatingIPsAt(c, ctx, named->TargetIP);
  if (!fips) return Fail(fips.error());
  for (const client::FloatingIP& f : *fips) {
    if (!lbIsFaceFloatingIP(f)) continue;
    if (!portHasFloatingIP) {
      out.taken = f;
      out.exposure = *named;
      return out;
    }
    if (f.PortID.empty()) {
      out.left = *named;
      out.released = f;
      return out;
    }
  }
  return Fail(NotTakenOver(*named, name));
}

}  // namespace

bool lbWantsPublic(const loadBalancerModel& m) { return m.internet_facing.IsKnown() && m.internet_facing.Get(); }

std::string lbExposureName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const long r = LowerRune(NextRune(name, i));
    const bool keep = (r >= 'a' && r <= 'z') || (r >= '0' && r <= '9') || r == '-';
    out.push_back(keep ? static_cast<char>(r) : '-');
  }
  const std::size_t first = out.find_first_not_of('-');
  out = first == std::string::npos ? "" : out.substr(first);
  TrimDashEnd(out);
  if (out.size() > kExposureNameMax) {
    out.resize(kExposureNameMax);
    TrimDashEnd(out);
  }
  return out;
}

std::optional<std::int64_t> lbPublicPort(const std::optional<std::vector<loadBalancerListenerModel>>& listeners) {
  std::optional<std::int64_t> best;
  if (!listeners) return best;
  for (const loadBalancerListenerModel& l : *listeners) {
    if (!lbEqualFold(l.protocol.Get(), "TCP")) continue;
    if (l.port.Get() == 443) return 443;
    if (!best || l.port.Get() < *best) best = l.port.Get();
  }
  return best;
}

std::string lbInternetFacingError(const loadBalancerModel& m) {
  if (!lbWantsPublic(m)) return "";
  if (m.listeners)
    for (const loadBalancerListenerModel& l : *m.listeners)
      if (lbEqualFold(l.protocol.Get(), "UDP"))
        return "internet_facing cannot publish a UDP listener \u2014 the edge forwards HTTPS to its target, so only "
               "TCP listeners can sit behind it";
  if (!lbPublicPort(m.listeners))
    return "internet_facing needs at least one TCP listener \u2014 the edge forwards to a listener port, and this "
           "load balancer answers on none";
  if (lbExposureName(m.name.Get()).empty())
    return "internet_facing needs a name with at least one letter or digit to derive the public hostname from "
           "\u2014 " +
           Quote(m.name.Get()) + " normalises to nothing";
  return "";
}

std::string lbPublishFailure(const loadBalancerModel& m, const Err& err) {
  const std::string clause = HasText(m.floating_ip_address)
                                 ? "the floating IP " + m.floating_ip_address.Get() + " is on the VIP port"
                                 : "no floating IP was allocated";
  return err.text() + ". The load balancer " + m.id.Get() + " (VIP " + m.vip_address.Get() +
         ") is built and working east-west and is NOT rolled back; " + clause +
         "; the edge exposure was not created, so the service is not internet-facing. State records "
         "internet_facing = false, so the next plan shows it going false \u2192 true and the next apply retries the "
         "publish IN PLACE \u2014 nothing is destroyed and the VIP does not move. Or finish by hand: `ze5 network fip "
         "allocate` + `ze5 network fip associate <fip-id> --port " +
         m.vip_port_id.Get() + "`, then `ze5 edge expose " + lbExposureName(m.name.Get()) +
         " --target-ip <floating ip> --target-port " + std::to_string(lbPublicPort(m.listeners).value_or(0)) + "`.";
}

std::string lbDetachFailure(const loadBalancerModel& m, const Err& err) {
  const std::string clause = HasText(m.floating_ip_address)
                                 ? "the floating IP " + m.floating_ip_address.Get() +
                                       " is still on the VIP port, allocated and billed"
                                 : "no floating IP is on the VIP port";
  return err.text() + ". The load balancer " + m.id.Get() + " keeps working east-west and is not touched; " + clause +
         ". State KEEPS internet_facing = true so the next plan still shows true \u2192 false and the next apply "
         "retries the release \u2014 without that the diff would vanish and the address would stay allocated for "
         "good. Or finish by hand: `ze5 edge list`, then `ze5 network fip list` and `ze5 network fip delete "
         "<fip-id>`.";
}

Status loadBalancerResource::discoverPublicFacet(const Context& ctx, const std::string& vipPortID,
                                                 lbFacet& out) const {
  out = lbFacet{};
  if (vipPortID.empty()) return {};
  auto fips = client_->FloatingIPList(ctx, {{"port_id", {vipPortID}}});
  if (!fips) return Fail(fips.error());
  if (fips->empty()) return {};
  out.fip = fips->front();
  auto exposures = client_->EdgeExposureList(ctx);
  if (!exposures) return Fail(exposures.error());
  for (const client::EdgeExposure& e : *exposures)
    if (e.TargetIP == out.fip->Address) out.targeting.push_back(e);
  std::stable_sort(out.targeting.begin(), out.targeting.end(),
                   [](const client::EdgeExposure& a, const client::EdgeExposure& b) { return a.ID < b.ID; });
  return {};
}

Status loadBalancerResource::attachPublicFacet(const Context& ctx, loadBalancerModel& m,
                                               const loadBalancerModel* prior) const {
  lbFacet face;
  const std::string vipPort = m.vip_port_id.Get();
  if (auto st = discoverPublicFacet(ctx, vipPort, face); !st)
    return Fail(Err::Wrap("looking up what publishes the VIP port: " + st.error().text(), st.error()));

  const std::string name = lbExposureName(m.name.Get());
  const std::int64_t port = lbPublicPort(m.listeners).value_or(0);
  const OwnRecord record = RecordOf(prior);
  std::optional<client::EdgeExposure> own;
  if (const client::EdgeExposure* e = Named(face.targeting, name)) own = *e;
  // Judged before anything is allocated, so that an exposure of others under our name leaves
  // the platform as it was. The same look finds the exposure state recorded as ours when it no
  // longer targets the VIP port's floating IP (released outside, then the balancer renamed).
  Found found;
  std::optional<client::EdgeExposure> recorded;
  if (!own || (!record.exposureID.empty() && record.exposureID != own->ID)) {
    auto exposures = client_->EdgeExposureList(ctx);
    if (!exposures)
      return Fail(Err::Wrap("looking up what publishes the VIP port: " + exposures.error().text(), exposures.error()));
    if (!own) {
      auto f = FindOwn(*client_, ctx, *exposures, name, record, face.fip.has_value());
      if (!f) return Fail(f.error());
      found = *f;
    }
    for (const client::EdgeExposure& e : *exposures)
      if (e.ID == record.exposureID) recorded = e;
  }

  // A floating IP of ours from elsewhere becomes the VIP port's.
  auto moveHere = [&](const client::FloatingIP& f) -> Status {
    if (auto st = client_->FloatingIPAssociate(ctx, f.ID, vipPort); !st)
      return Fail(
          Err::Wrap("moving the floating IP " + f.Address + " to the VIP port: " + st.error().text(), st.error()));
    face.fip = f;
    face.fip->PortID = vipPort;
    return {};
  };
  if (!face.fip && found.taken) {
    // Our floating IP, moved here with the exposure on it: the hostname keeps answering.
    if (auto st = moveHere(*found.taken); !st) return st;
    own = found.exposure;
  }
  if (!face.fip) {
    auto leftover = client_->FloatingIPList(ctx, {{"description", {lbFaceDescription(m.name.Get())}}});
    if (!leftover)
      return Fail(Err::Wrap("looking up what publishes the VIP port: " + leftover.error().text(), leftover.error()));
    for (const client::FloatingIP& f : *leftover) {
      if (!f.PortID.empty() || !lbIsFaceFloatingIP(f)) continue;
      // Made for this balancer's name and left unattached (its balancer deleted outside).
      if (auto st = moveHere(f); !st) return st;
      break;
    }
  }
  if (!face.fip) {
    auto network = resolvePool(ctx, *client_, kSitePool);
    if (!network)
      return Fail(Err::Wrap("resolving the external network for the floating IP: " + network.error().text(),
                            network.error()));
    auto made = client_->FloatingIPCreateOnPort(ctx, *network, vipPort, lbFaceDescription(m.name.Get()));
    if (!made)
      return Fail(Err::Wrap("creating the floating IP on the VIP port: " + made.error().text(), made.error()));
    face.fip = *made;
  }
  m.floating_ip_address = tf::String(face.fip->Address);

  if (own && own->TargetPort != port) {
    if (auto st = DeleteExposure(*client_, ctx, *own, "replacing the edge exposure"); !st) return st;
    own.reset();
  }
  std::vector<std::string> gone;  // ids deleted by this attach
  if (const client::EdgeExposure* previous = prior ? Named(face.targeting, lbExposureName(prior->name.Get())) : nullptr;
      previous && previous->Name != name) {
    if (auto st = DeleteExposure(*client_, ctx, *previous, "removing the exposure", " left by the previous name");
        !st)
      return st;
    gone.push_back(previous->ID);
  }
  if (!own) {
    // Exposures cannot be re-pointed: ours, left on the old address, makes way for the new one.
    if (const auto& left = found.left) {
      if (auto st = DeleteExposure(*client_, ctx, *left, "replacing the edge exposure",
                                   " left on the address " + left->TargetIP);
          !st)
        return st;
      gone.push_back(left->ID);
      if (found.released)
        if (auto st = client_->FloatingIPDelete(ctx, found.released->ID); !st && !IsNotFound(st.error()))
          return Fail(Err::Wrap("releasing the floating IP " + found.released->ID + " (" + found.released->Address +
                                    ") left behind: " + st.error().text(),
                                st.error()));
    }
    auto made = client_->EdgeExposureCreate(ctx, name, face.fip->Address, port, "");
    if (!made)
      return Fail(Err::Wrap("creating the edge exposure for " + face.fip->Address + ":" + std::to_string(port) + ": " +
                                made.error().text(),
                            made.error()));
    own = *made;
  }
  // The one state recorded, under a name this balancer no longer carries and on an address it
  // no longer holds: nothing else would ever remove it. One whose address moved to another
  // port publishes that port now and is left alone.
  if (recorded && recorded->ID != own->ID && std::find(gone.begin(), gone.end(), recorded->ID) == gone.end()) {
    auto elsewhere = HeldElsewhere(*client_, ctx, *recorded, vipPort);
    if (!elsewhere) return Fail(elsewhere.error());
    if (!*elsewhere)
      if (auto st = DeleteExposure(*client_, ctx, *recorded, "removing the exposure",
                                   " left by the previous name on the address " + recorded->TargetIP);
          !st)
        return st;
  }
  m.public_hostname = tf::String(own->Hostname);
  m.public_status = tf::String(own->Status);
  m.public_exposure_id = tf::String(own->ID);
  return {};
}

Result<std::string> loadBalancerResource::detachPublicFacet(const Context& ctx, const std::string& vipPortID,
                                                            const std::vector<std::string>& ownNames,
                                                            const std::string& recordedID, bool published) const {
  lbFacet face;
  if (auto st = discoverPublicFacet(ctx, vipPortID, face); !st) return Fail(st.error());
  std::vector<std::string> deleted;
  const auto isDeleted = [&](const std::string& id) {
    return std::find(deleted.begin(), deleted.end(), id) != deleted.end();
  };
  // The exposure state recorded is this balancer's under any name; when it no longer targets
  // the VIP port's floating IP, it is found by its id. Its floating IP released outside, it is
  // litter of ours; its floating IP moved to another port, it publishes that port and stays.
  const client::EdgeExposure* recorded = nullptr;
  for (const client::EdgeExposure& e : face.targeting)
    if (!recordedID.empty() && e.ID == recordedID) recorded = &e;
  if (!recordedID.empty() && !recorded) {
    auto got = client_->EdgeExposureGet(ctx, recordedID);
    if (!got && !IsNotFound(got.error())) return Fail(got.error());
    if (got) {
      auto elsewhere = HeldElsewhere(*client_, ctx, *got, vipPortID);
      if (!elsewhere) return Fail(elsewhere.error());
      if (!*elsewhere) {
        if (auto st = DeleteExposure(*client_, ctx, *got, "deleting the edge exposure"); !st) return Fail(st.error());
        deleted.push_back(got->ID);
      }
    }
  }
  if (!face.fip) return std::string();

  // Only while the balancer publishes are the derived names its own, and the floating IP on
  // the VIP port its own to release (made, or adopted by the publish); otherwise only one made
  // for a public face is, and exposures under our names on another's address are another's.
  const std::vector<std::string> names = published ? ownNames : std::vector<std::string>{};
  std::vector<const client::EdgeExposure*> own;
  for (const std::string& n : names)
    if (const client::EdgeExposure* e = Named(face.targeting, n)) own.push_back(e);
  if (recorded) own.push_back(recorded);
  for (const client::EdgeExposure* e : own) {
    if (isDeleted(e->ID)) continue;
    if (auto st = DeleteExposure(*client_, ctx, *e, "deleting the edge exposure"); !st) return Fail(st.error());
    deleted.push_back(e->ID);
  }

  const client::FloatingIP& fip = *face.fip;
  if (!published && !lbIsFaceFloatingIP(fip)) return std::string();
  std::vector<std::string> foreign;
  for (const client::EdgeExposure& e : face.targeting)
    if (!isDeleted(e.ID) && std::find(names.begin(), names.end(), e.Name) == names.end())
      foreign.push_back(e.Hostname);
  if (!foreign.empty()) {
    std::string hosts;
    for (const std::string& h : foreign) hosts += (hosts.empty() ? "" : ", ") + h;
    return "The floating IP " + fip.Address + " (" + fip.ID + ") was NOT released: " + std::to_string(foreign.size()) +
           " edge exposure(s) this load balancer does not own still target it (" + hosts +
           "). Releasing the address would take those hostnames down and hand the address to the next allocation. "
           "It stays allocated and billed \u2014 remove them (`ze5 edge list`) and then release it with `ze5 "
           "network fip delete " +
           fip.ID + "`.";
  }
  if (auto st = client_->FloatingIPDelete(ctx, fip.ID); !st && !IsNotFound(st.error()))
    return Fail(Err::Wrap("releasing the floating IP " + fip.ID + " (" + fip.Address + "): " + st.error().text(),
                          st.error()));
  return std::string();
}

tf::Diagnostics loadBalancerResource::applyPublicFacet(const Context& ctx, loadBalancerModel& m) const {
  tf::Diagnostics diags;
  lbFacet face;
  const std::string vipPort = m.vip_port_id.Get();
  if (auto st = discoverPublicFacet(ctx, vipPort, face); !st) {
    AddCallError(diags, "Error reading the load balancer's public facet", st.error());
    return diags;
  }
  const std::string name = lbExposureName(m.name.Get());
  const bool wants = lbWantsPublic(m);
  std::string recordedID = HasText(m.public_exposure_id) ? m.public_exposure_id.Get() : "";

  // Our own exposure: the one recorded, or, while the balancer publishes, the one under the
  // derived name on the VIP port's floating IP (which the publish made or adopted). While it
  // does not publish, that floating IP may be another resource's, and an exposure on it under
  // our name is whoever made it.
  const client::EdgeExposure* named = Named(face.targeting, name);
  const client::EdgeExposure* own = named && (wants || named->ID == recordedID) ? named : nullptr;
  const client::EdgeExposure* shown = own ? own : face.targeting.empty() ? nullptr : &face.targeting.front();

  // A published state that records no exposure (written before the id was kept) still proves
  // its exposure by the floating IP it recorded: the one under the derived name targeting that
  // address is ours, also once the address was released outside. Read before it is overwritten.
  if (!own && wants && recordedID.empty() && HasText(m.floating_ip_address) &&
      (!face.fip || face.fip->Address != m.floating_ip_address.Get())) {
    auto exposures = client_->EdgeExposureList(ctx);
    if (!exposures) {
      AddCallError(diags, "Error reading the load balancer's public facet", exposures.error());
      return diags;
    }
    if (const client::EdgeExposure* e = Named(*exposures, name); e && e->TargetIP == m.floating_ip_address.Get())
      recordedID = e->ID;
  }

  // The own exposure's id stays recorded while it exists, also once its floating IP is gone,
  // so that the next publish or the destroy still knows it as this balancer's; not once its
  // address sits on another port (it publishes that one now).
  if (own) {
    m.public_exposure_id = tf::String(own->ID);
  } else if (!recordedID.empty()) {
    auto got = client_->EdgeExposureGet(ctx, recordedID);
    if (got) {
      auto elsewhere = HeldElsewhere(*client_, ctx, *got, vipPort);
      if (!elsewhere) {
        AddCallError(diags, "Error reading the load balancer's public facet", elsewhere.error());
        return diags;
      }
      m.public_exposure_id = *elsewhere ? tf::String::Null() : tf::String(got->ID);
    } else if (IsNotFound(got.error())) {
      m.public_exposure_id = tf::String::Null();
    } else if (!HasText(m.public_exposure_id)) {
      // Any other failure says nothing about the exposure: a record stays, a proof waits.
      m.public_exposure_id = tf::String::Null();
    }
  } else {
    m.public_exposure_id = tf::String::Null();
  }

  m.floating_ip_address = face.fip ? tf::String(face.fip->Address) : tf::String::Null();
  m.public_hostname = shown ? tf::String(shown->Hostname) : tf::String::Null();
  m.public_status = shown ? tf::String(shown->Status) : tf::String::Null();
  // Published only with the own exposure in front of the floating IP. A floating IP alone is a
  // publish that stopped half-way (a create that failed at the exposure records the planned
  // true), and reading it as published would leave the next plan empty with nothing exposed.
  m.internet_facing = tf::Bool(wants && face.fip && own);
  return diags;
}

}  // namespace ze5::provider
