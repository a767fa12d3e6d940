/*
 * Polls servers, volumes, snapshots and load balancers until they settle, reach a status or
 * disappear. WaitFor is the one loop: it runs a condition, then checks the deadline, then sleeps
 * for what Pacing says. The Client methods differ only in the condition they pass. WaitSettled
 * hands back the last record read, the status waits fail early on an error status, and the
 * deletion waits take a not-found error as success. Clock and sleep come from the client's Timing.
 */
#include "client/waits.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "client/client.h"
#include "client/error.h"
#include "client/openstack.h"
#include "common/text.h"

namespace ze5::client {

namespace {

// With no targets this is false for every status, so such a wait can end only by an error, the
// time-out or the context.
bool AnyTarget(std::string_view status, const std::vector<std::string>& targets) {
  return std::any_of(targets.begin(), targets.end(), [&](const std::string& t) { return EqualFold(status, t); });
}

// Used for messages: {"ACTIVE", "SHUTOFF"} with "/" gives "ACTIVE/SHUTOFF".
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A deletion condition over a getter: done on a 404, an error on any other failure.
template <class T>
Result<bool> Gone(const Result<T>& got) {
  if (got) return false;
  if (IsNotFound(got.error())) return true;
  return Fail(got.error());
}

// Fractional digits of v / 10^prec without trailing zeros, Go's fmtFrac.
std::string Frac(std::uint64_t& v, int prec) {
  // Works from the lowest digit up, dropping zeros until the first other digit, and leaves the
  // whole part in v. For v = 1500000000 and prec 9 it returns ".5" and v becomes 1; for 1050000000
  // it returns ".05".
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

}  // namespace

// Below a second one unit is used with a fraction; from a second on, minutes and hours are put in
// front as needed. 600 s gives "0s", then "10m0s", and stops because no hours remain; 3600 s gives
// "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  // Negating the smallest 64-bit value directly would overflow. Adding 1 first, negating, and
  // adding the 1 back as unsigned gives 2^63 correctly.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    int prec;
    std::string unit;
    if (u < 1000ULL) {
      return (neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\u00b5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    // Needs its own statement before the next one, because Frac divides u in place: 1500 ns
    // becomes ".5" with u = 1, then "1.5" and the unit.
    std::string frac = Frac(u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    std::string frac = Frac(u, 9);
    std::string secs = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      secs = std::to_string(u % 60) + "m" + secs;
      u /= 60;
      if (u > 0) secs = std::to_string(u) + "h" + secs;
    }
    out = secs;
  }
  return (neg ? "-" : "") + out;
}

// With kBackedOffPolls the pauses are 2, 3, 4.5, 6.75 and then 10 s, as 10.125 is cut to the cap.
// The loop stops once the cap is reached, so a large n cannot overflow. A cap below `first` gives
// `first` every time.
std::chrono::nanoseconds Pacing::Pause(int n) const {
  auto pause = first;
  for (int i = 0; i < n && pause < cap; ++i) pause += pause / 2;
  return std::min(pause, std::max(first, cap));
}

Status WaitFor(const Context& ctx, std::string_view what, std::chrono::nanoseconds timeout, const Condition& condition,
               const Timing& timing, const Pacing& pacing) {
  const auto deadline = timing.Now() + timeout;
  for (int n = 0;; ++n) {
    auto done = condition();
    // An error from the condition ends the wait at once; there is no retry, so a condition must
    // turn any failure it tolerates into a result itself.
    if (!done) return Fail(done.error());
    if (*done) return {};
    // Checked only after the condition, so there is at least one evaluation and a state reached
    // late still counts. The wait can overrun: with a 3 s time-out and 2 s pauses it gives up at
    // about 4 s, on the third evaluation.
    if (timing.Now() > deadline) {
      return Fail("timed out after " + FormatDuration(timeout) + " waiting for " + std::string(what));
    }
    const auto pause = std::chrono::duration_cast<Timing::Clock::duration>(pacing.Pause(n));
    if (Err e = timing.Sleep(ctx, pause)) return Fail(e);
  }
}

namespace {

// Polls `get` until `busy` no longer holds for the record's status, and answers the last record.
template <class T, class Get, class StatusOf, class Busy>
Result<T> WaitSettled(const Context& ctx, const std::string& what, const Timing& timing, const Pacing& pacing,
                      Get get, StatusOf status_of, Busy busy) {
  // Overwritten by each poll. WaitFor succeeds only after an evaluation, so on success it holds
  // the record whose status was not busy.
  T last;
  auto st = WaitFor(
      ctx, what, kWaitTimeout,
      [&]() -> Result<bool> {
        auto got = get();
        if (!got) return Fail(got.error());
        last = std::move(*got);
        return !busy(status_of(last));
      },
      timing, pacing);
  if (!st) return Fail(st.error());
  return last;
}

bool Among(std::string_view status, std::initializer_list<std::string_view> statuses) {
  return std::any_of(statuses.begin(), statuses.end(), [&](std::string_view s) { return EqualFold(status, s); });
}

}  // namespace

bool IsServerBusy(std::string_view status) {
  return Among(status, {"BUILD", "RESIZE", "REVERT_RESIZE", "MIGRATING", "REBUILD", "REBOOT", "HARD_REBOOT",
                        "PASSWORD"});
}

bool IsServerGoing(std::string_view status) { return Among(status, {"DELETED", "SOFT_DELETED"}); }

// "deleting" and the error statuses are not listed, so they end WaitVolumeSettled as a success and
// its caller still has to look at the status.
bool IsVolumeBusy(std::string_view status) {
  return Among(status, {"creating", "extending", "attaching", "detaching", "reserved", "downloading", "uploading",
                        "retyping", "backing-up", "restoring-backup", "maintenance"});
}

bool IsStorageGoing(std::string_view status) { return EqualFold(status, "deleting"); }

bool IsLoadBalancerBusy(std::string_view status) {
  // Matches by prefix, eight characters long, so "pending_update" counts and a bare "PENDING" does
  // not.
  return status.size() >= 8 && EqualFold(status.substr(0, 8), "PENDING_");
}

// PENDING_DELETE satisfies IsLoadBalancerBusy as well, so code that treats the two differently
// must ask this one first.
bool IsLoadBalancerGoing(std::string_view status) { return Among(status, {"PENDING_DELETE", "DELETED"}); }

Result<Server> Client::WaitServerSettled(const Context& ctx, std::string_view id) const {
  // The lambda below captures this copy by reference, which holds because WaitFor finishes before
  // the method returns.
  const std::string sid(id);
  return WaitSettled<Server>(
      ctx, "server " + sid + " to finish its change in progress", *timing_, kBackedOffPolls,
      [&] { return ServerStatusGet(ctx, sid); }, [](const Server& s) { return s.Status; }, IsServerBusy);
}

Result<Volume> Client::WaitVolumeSettled(const Context& ctx, std::string_view id) const {
  const std::string vid(id);
  return WaitSettled<Volume>(
      ctx, "volume " + vid + " to finish its change in progress", *timing_, kBackedOffPolls,
      [&] { return VolumeGet(ctx, vid); }, [](const Volume& v) { return v.Status; }, IsVolumeBusy);
}

// PENDING_DELETE is taken as settled although it is busy: waiting it out would lead to a not-found
// error instead of a record. The caller has to check for it.
Result<LoadBalancer> Client::WaitLoadBalancerSettled(const Context& ctx, std::string_view id) const {
  const std::string lid(id);
  return WaitSettled<LoadBalancer>(
      ctx, "load balancer " + lid + " to finish its change in progress", *timing_, kLoadBalancerPolls,
      [&] { return LoadBalancerGet(ctx, lid); }, [](const LoadBalancer& lb) { return lb.ProvisioningStatus; },
      [](std::string_view s) { return IsLoadBalancerBusy(s) && !EqualFold(s, "PENDING_DELETE"); });
}

Status Client::WaitServerStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const {
  const std::string sid(id);
  return WaitFor(
      ctx, "server " + sid + " to reach " + Join(targets, "/"), kWaitTimeout,
      [&]() -> Result<bool> {
        auto s = ServerStatusGet(ctx, sid);
        if (!s) return Fail(s.error());
        // Tested before the targets, so a failed server ends the wait at once instead of running
        // into the time-out, and "ERROR" itself cannot be a target.
        if (ToLower(s->Status) == "error") return Fail("server " + sid + " entered ERROR state");
        return AnyTarget(s->Status, targets);
      },
      *timing_, kBackedOffPolls);
}

// Only a not-found error ends this wait; a server that can still be read counts as present, even
// with status DELETED.
Status Client::WaitServerDeleted(const Context& ctx, std::string_view id) const {
  const std::string sid(id);
  return WaitFor(
      ctx, "server " + sid + " deletion", kWaitTimeout, [&] { return Gone(ServerStatusGet(ctx, sid)); }, *timing_,
      kBackedOffPolls);
}

Status Client::WaitVolumeStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const {
  const std::string vid(id);
  return WaitFor(
      ctx, "volume " + vid + " to reach " + Join(targets, "/"), kWaitTimeout,
      [&]() -> Result<bool> {
        auto v = VolumeGet(ctx, vid);
        if (!v) return Fail(v.error());
        // A prefix test, so that variants such as "error_extending" stop the wait too; the message
        // keeps the status as the platform wrote it.
        if (ToLower(v->Status).starts_with("error")) return Fail("volume " + vid + " entered " + v->Status + " state");
        return AnyTarget(v->Status, targets);
      },
      *timing_, kBackedOffPolls);
}

Status Client::WaitVolumeDeleted(const Context& ctx, std::string_view id) const {
  const std::string vid(id);
  return WaitFor(
      ctx, "volume " + vid + " deletion", kWaitTimeout, [&] { return Gone(VolumeGet(ctx, vid)); }, *timing_,
      kBackedOffPolls);
}

Status Client::WaitSnapshotStatus(const Context& ctx, std::string_view id,
                                  const std::vector<std::string>& targets) const {
  const std::string sid(id);
  return WaitFor(
      ctx, "snapshot " + sid + " to reach " + Join(targets, "/"), kWaitTimeout,
      [&]() -> Result<bool> {
        auto s = SnapshotGet(ctx, sid);
        if (!s) return Fail(s.error());
        if (ToLower(s->Status).starts_with("error")) return Fail("snapshot " + sid + " entered " + s->Status + " state");
        return AnyTarget(s->Status, targets);
      },
      *timing_, kBackedOffPolls);
}

Status Client::WaitSnapshotDeleted(const Context& ctx, std::string_view id) const {
  const std::string sid(id);
  return WaitFor(
      ctx, "snapshot " + sid + " deletion", kWaitTimeout, [&] { return Gone(SnapshotGet(ctx, sid)); }, *timing_,
      kBackedOffPolls);
}

Status Client::WaitLoadBalancerStatus(const Context& ctx, std::string_view id,
                                      const std::vector<std::string>& targets) const {
  const std::string lid(id);
  return WaitFor(
      ctx, "load balancer " + lid + " to reach " + Join(targets, "/"), kWaitTimeout,
      [&]() -> Result<bool> {
        auto lb = LoadBalancerGet(ctx, lid);
        if (!lb) return Fail(lb.error());
        // Compares the whole word, unlike the prefix test for volumes and snapshots.
        if (EqualFold(lb->ProvisioningStatus, "ERROR")) {
          return Fail("load balancer " + lid + " entered ERROR provisioning status");
        }
        return AnyTarget(lb->ProvisioningStatus, targets);
      },
      *timing_, kLoadBalancerPolls);
}

Status Client::WaitLoadBalancerDeleted(const Context& ctx, std::string_view id) const {
  const std::string lid(id);
  return WaitFor(
      ctx, "load balancer " + lid + " deletion", kWaitTimeout,
      [&]() -> Result<bool> {
        auto lb = LoadBalancerGet(ctx, lid);
        // A balancer may still be readable after its deletion, so the DELETED status counts as
        // gone. Gone is then reached only with a failed read, where not-found means done and
        // anything else is an error.
        if (lb) return EqualFold(lb->ProvisioningStatus, "DELETED");
        return Gone(lb);
      },
      *timing_, kLoadBalancerPolls);
}

}  // namespace ze5::client
