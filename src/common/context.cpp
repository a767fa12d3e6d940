#include "common/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace ze5 {

const Err& Canceled() {
  static const Err e("context canceled");
  return e;
}

const Err& DeadlineExceeded() {
  static const Err e("context deadline exceeded");
  return e;
}

struct Context::State {
  std::shared_ptr<State> parent;  // where values are looked up
  // The ancestors (parents and joined contexts, all the way up) that have a probe; its own
  // probe besides. Both set before the state is shared and never changed, so Done() reads them
  // without a lock.
  std::vector<std::shared_ptr<State>> probes;
  std::function<bool()> probe;
  std::atomic<Clock::rep> next_probe{0};  // the probe is not asked again before this time
  std::optional<Clock::time_point> deadline;  // already the minimum with the parents'; fixed once shared
  std::atomic<bool> done{false};

  std::mutex mu;
  std::condition_variable cv;
  Err err;                                   // guarded by mu
  std::vector<std::weak_ptr<State>> children;  // guarded by mu
  std::vector<std::pair<std::uint64_t, std::function<void()>>> watchers;  // guarded by mu
  std::uint64_t next_watch = 0;                                           // guarded by mu
  std::mutex watch_mu;  // held while watchers run, so that a Watch going away waits for its run

  std::string key;
  std::any value;
  bool has_value = false;
};

namespace {

using State = Context::State;
using Clock = Context::Clock;

void CancelState(const std::shared_ptr<State>& s, const Err& why) {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(s->mu);
    if (s->done.load(std::memory_order_relaxed)) return;
    s->err = why;
    s->done.store(true, std::memory_order_release);
    children.swap(s->children);
  }
  s->cv.notify_all();
  {
    std::lock_guard running(s->watch_mu);
    std::vector<std::pair<std::uint64_t, std::function<void()>>> watchers;
    {
      std::lock_guard lock(s->mu);
      watchers.swap(s->watchers);
    }
    for (auto& [id, fn] : watchers) fn();
  }
  for (auto& w : children) {
    if (auto c = w.lock()) CancelState(c, why);
  }
}

// Asks p's probe unless it was asked less than kProbeEvery ago (by anyone); ends p when it fires.
void AskProbe(const std::shared_ptr<State>& p, Clock::time_point now) {
  if (p->done.load(std::memory_order_acquire)) return;
  const Clock::rep at = now.time_since_epoch().count();
  Clock::rep next = p->next_probe.load(std::memory_order_relaxed);
  if (at < next) return;
  const Clock::rep then = (now + Context::kProbeEvery).time_since_epoch().count();
  if (!p->next_probe.compare_exchange_strong(next, then, std::memory_order_relaxed)) return;  // another asks
  if (p->probe()) CancelState(p, Canceled());
}

bool Probed(const State& s) { return s.probe || !s.probes.empty(); }

void AskProbes(const std::shared_ptr<State>& s, Clock::time_point now) {
  if (s->probe) AskProbe(s, now);
  for (const auto& p : s->probes) AskProbe(p, now);
}

// The probes a child of `parent` ends with.
std::vector<std::shared_ptr<State>> InheritedProbes(const std::shared_ptr<State>& parent) {
  auto probes = parent->probes;
  if (parent->probe) probes.push_back(parent);
  return probes;
}

// Looks at what nobody signals (the deadline, the probes) and ends the context when one holds.
bool Check(const std::shared_ptr<State>& s) {
  if (s->done.load(std::memory_order_acquire)) return true;
  if (!s->deadline && !Probed(*s)) return false;
  const auto now = Clock::now();
  if (s->deadline && now >= *s->deadline) {
    CancelState(s, DeadlineExceeded());
    return true;
  }
  AskProbes(s, now);
  return s->done.load(std::memory_order_acquire);
}

// Adopts `c` as a child of `parent`: false (and `why` set) when the parent has already ended.
bool Adopt(const std::shared_ptr<State>& parent, const std::shared_ptr<State>& c, Err& why) {
  std::lock_guard lock(parent->mu);
  if (parent->done.load(std::memory_order_relaxed)) {
    why = parent->err;
    return false;
  }
  std::erase_if(parent->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
  parent->children.push_back(c);
  return true;
}

// A child of `parent`, with its own `probe` when one is given.
std::shared_ptr<State> Child(const std::shared_ptr<State>& parent, std::function<bool()> probe = nullptr) {
  auto c = std::make_shared<State>();
  c->probe = std::move(probe);  // before Adopt: a state is shared once it is a child
  c->parent = parent;
  c->probes = InheritedProbes(parent);
  c->deadline = parent->deadline;
  Err why;
  if (!Adopt(parent, c, why)) {
    c->err = why;
    c->done.store(true, std::memory_order_release);
  }
  return c;
}

// The threads asleep on probed contexts. One of them at a time, the one on duty, wakes every
// kSharedProbeEvery to ask all of their probes; when it leaves, the duty passes to another.
struct Sleeper {
  std::shared_ptr<State> state;
  bool on_duty = false;  // guarded by state->mu
};

struct Sleepers {
  std::mutex mu;
  std::list<Sleeper*> all;
  Sleeper* on_duty = nullptr;
  std::atomic<Clock::rep> next_round{0};
};

Sleepers& SharedSleepers() {
  static Sleepers* sleepers = new Sleepers;  // never destroyed: sleepers may outlive static teardown
  return *sleepers;
}

void GiveDuty(Sleeper* to) {
  {
    std::lock_guard lock(to->state->mu);
    to->on_duty = true;
  }
  to->state->cv.notify_all();
}

void Join(Sleepers& reg, Sleeper& me) {
  std::lock_guard lock(reg.mu);
  reg.all.push_back(&me);
  if (reg.on_duty == nullptr) {
    reg.on_duty = &me;
    std::lock_guard own(me.state->mu);
    me.on_duty = true;
  }
}

void Leave(Sleepers& reg, Sleeper& me) {
  std::lock_guard lock(reg.mu);
  reg.all.remove(&me);
  if (reg.on_duty != &me) return;
  reg.on_duty = reg.all.empty() ? nullptr : reg.all.front();
  if (reg.on_duty) GiveDuty(reg.on_duty);
}

// The round of the sleeper on duty: every probe any sleeper depends on, each at most once per
// kProbeEvery. Run under the registry's lock, so every sleeper (and so the call its probe
// looks at) is still there.
void ProbeRound(Sleepers& reg, Clock::time_point now) {
  std::lock_guard lock(reg.mu);
  if (now.time_since_epoch().count() < reg.next_round.load(std::memory_order_relaxed)) return;
  reg.next_round.store((now + Context::kSharedProbeEvery).time_since_epoch().count(), std::memory_order_relaxed);
  for (Sleeper* s : reg.all) AskProbes(s->state, now);
}

}  // namespace

Context::Context() : state_(std::make_shared<State>()) {}

std::pair<Context, Context::CancelFunc> Context::WithCancel() const {
  auto c = Child(state_);
  std::weak_ptr<State> w = c;
  return {Context(c), [w] {
            if (auto s = w.lock()) CancelState(s, Canceled());
          }};
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(Clock::time_point deadline) const {
  auto c = Child(state_);
  if (!c->deadline || deadline < *c->deadline) c->deadline = deadline;
  std::weak_ptr<State> w = c;
  return {Context(c), [w] {
            if (auto s = w.lock()) CancelState(s, Canceled());
          }};
}

Context Context::WithCancelProbe(std::function<bool()> probe) const { return Context(Child(state_, std::move(probe))); }

Context Context::JoinedWith(const Context& other) const {
  auto c = Child(state_);
  for (auto& p : InheritedProbes(other.state_)) c->probes.push_back(std::move(p));
  if (other.state_->deadline && (!c->deadline || *other.state_->deadline < *c->deadline))
    c->deadline = other.state_->deadline;
  Err why;
  if (!c->done.load(std::memory_order_acquire) && !Adopt(other.state_, c, why)) {
    c->err = why;
    c->done.store(true, std::memory_order_release);
  }
  return Context(c);
}

Context Context::WithValue(std::string key, std::any value) const {
  auto c = Child(state_);
  c->key = std::move(key);
  c->value = std::move(value);
  c->has_value = true;
  return Context(c);
}

bool Context::Done() const { return Check(state_); }

Err Context::Error() const {
  if (!Check(state_)) return Err();
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

Err Context::Sleep(Clock::duration d) const {
  const auto& s = state_;
  auto wake = Clock::now() + d;
  if (s->deadline) wake = std::min(wake, *s->deadline);
  if (!Probed(*s)) {
    std::unique_lock lock(s->mu);
    s->cv.wait_until(lock, wake, [&] { return s->done.load(std::memory_order_relaxed); });
    lock.unlock();
    return Check(s) ? Error() : Err();
  }
  Sleepers& reg = SharedSleepers();
  Sleeper me{s};
  Join(reg, me);
  for (;;) {
    if (Check(s)) break;
    const auto now = Clock::now();
    if (now >= wake) break;
    auto until = wake;
    bool duty;
    {
      std::unique_lock lock(s->mu);
      duty = me.on_duty;
      if (duty) until = std::min(until, Clock::time_point(Clock::duration(reg.next_round.load())));
      s->cv.wait_until(lock, until, [&] { return s->done.load(std::memory_order_relaxed) || me.on_duty != duty; });
      duty = me.on_duty;
    }
    if (duty) ProbeRound(reg, Clock::now());
  }
  Leave(reg, me);
  return Check(s) ? Error() : Err();
}

Context::Watch Context::OnDone(std::function<void()> fn) const {
  Watch w;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->done.load(std::memory_order_relaxed)) {
      w.state_ = state_;
      w.id_ = ++state_->next_watch;
      state_->watchers.emplace_back(w.id_, std::move(fn));
      return w;
    }
  }
  fn();
  return w;
}

Context::Watch& Context::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Context::Watch::Reset() {
  if (!state_) return;
  {
    std::lock_guard running(state_->watch_mu);
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->watchers, [&](const auto& w) { return w.first == id_; });
  }
  state_.reset();
  id_ = 0;
}

const std::any* Context::Value(std::string_view key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->has_value && s->key == key) return &s->value;
  }
  return nullptr;
}

}  // namespace ze5
