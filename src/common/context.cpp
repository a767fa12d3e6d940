#include "common/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
  std::shared_ptr<State> parent;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Err err;
  std::optional<Clock::time_point> deadline;  // already the minimum with the parent's
  std::vector<std::weak_ptr<State>> children;
  std::function<bool()> probe;                 // this level's own probe
  bool probed = false;                         // a probe exists here or above
  std::string key;
  std::any value;
  bool has_value = false;
};

namespace {

using State = Context::State;

void CancelState(const std::shared_ptr<State>& s, const Err& why) {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(s->mu);
    if (s->done) return;
    s->done = true;
    s->err = why;
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& w : children) {
    if (auto c = w.lock()) CancelState(c, why);
  }
}

// Checks the conditions nobody signals (deadline, probes) and ends the context when one holds.
bool Check(const std::shared_ptr<State>& s) {
  {
    std::lock_guard lock(s->mu);
    if (s->done) return true;
    if (s->deadline && Context::Clock::now() >= *s->deadline) {
      // fall through to cancel outside the lock
    } else if (!s->probed) {
      return false;
    }
  }
  if (s->deadline && Context::Clock::now() >= *s->deadline) {
    CancelState(s, DeadlineExceeded());
    return true;
  }
  for (State* p = s.get(); p != nullptr; p = p->parent.get()) {
    if (p->probe && p->probe()) {
      CancelState(s, Canceled());
      return true;
    }
  }
  return false;
}

std::shared_ptr<State> Child(const std::shared_ptr<State>& parent) {
  auto c = std::make_shared<State>();
  c->parent = parent;
  c->probed = parent->probed;
  c->deadline = parent->deadline;
  bool parent_done = false;
  Err why;
  {
    std::lock_guard lock(parent->mu);
    if (parent->done) {
      parent_done = true;
      why = parent->err;
    } else {
      std::erase_if(parent->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      parent->children.push_back(c);
    }
  }
  if (parent_done) {
    c->done = true;
    c->err = why;
  }
  return c;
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
  auto [ctx, cancel] = WithCancel();
  auto& s = ctx.state_;
  if (!s->deadline || deadline < *s->deadline) s->deadline = deadline;
  return {ctx, cancel};
}

Context Context::WithCancelProbe(std::function<bool()> probe) const {
  auto c = Child(state_);
  c->probe = std::move(probe);
  c->probed = true;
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
  const auto wake = Clock::now() + d;
  for (;;) {
    if (Check(state_)) return Error();
    auto now = Clock::now();
    if (now >= wake) return Err();
    auto until = wake;
    if (state_->deadline) until = std::min(until, *state_->deadline);
    if (state_->probed) until = std::min(until, now + std::chrono::milliseconds(20));
    std::unique_lock lock(state_->mu);
    if (!state_->done) state_->cv.wait_until(lock, until);
  }
}

const std::any* Context::Value(std::string_view key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->has_value && s->key == key) return &s->value;
  }
  return nullptr;
}

}  // namespace ze5
