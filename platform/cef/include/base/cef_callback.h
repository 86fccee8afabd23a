// Move-only callbacks and binding, for posting work as closures.
#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace base {

template <class Signature>
class OnceCallback;

// A callable that runs at most once; Run consumes it.
template <class R, class... Args>
class OnceCallback<R(Args...)> {
 public:
  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}
  // Leaves OnceCallback itself to the move constructor. The callable is tested as an rvalue
  // because Run invokes it that way, which BoundOnce requires.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceCallback> &&
                                              std::is_invocable_r_v<R, std::decay_t<F>&&, Args...>>>
  OnceCallback(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;

  bool is_null() const { return !impl_; }
  explicit operator bool() const { return impl_ != nullptr; }
  void Reset() { impl_.reset(); }

  // Needs an rvalue, as in std::move(cb).Run(). The callable moves into a local first, so this
  // object is already null while it runs, and the callable may reset, reassign or destroy it. It
  // must not be null on entry.
  R Run(Args... args) && {
    assert(impl_);
    std::unique_ptr<ImplBase> impl = std::move(impl_);
    return impl->Invoke(std::forward<Args>(args)...);
  }

 private:
  struct ImplBase {
    virtual ~ImplBase() = default;
    virtual R Invoke(Args... args) = 0;
  };
  template <class F>
  struct Impl : ImplBase {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    // Instantiated only when a callable is copied in, so move-only callables still compile.
    explicit Impl(const F& f) : fn(f) {}
    R Invoke(Args... args) override { return std::invoke(std::move(fn), std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<ImplBase> impl_;
};

// A callable that may run many times.
template <class Signature>
class RepeatingCallback;
template <class R, class... Args>
class RepeatingCallback<R(Args...)> {
 public:
  RepeatingCallback() = default;
  RepeatingCallback(std::nullptr_t) {}
  // Tested as an lvalue, since the same callable is invoked again on later runs. std::function
  // also needs it to be copyable, so a bound std::unique_ptr works with BindOnce but not here.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RepeatingCallback> &&
                                              std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  RepeatingCallback(F&& f) : fn_(std::make_shared<std::function<R(Args...)>>(std::forward<F>(f))) {}

  bool is_null() const { return !fn_; }
  explicit operator bool() const { return fn_ != nullptr; }
  // Copies share one function object and any state in it; this drops only this copy's share.
  void Reset() { fn_.reset(); }
  R Run(Args... args) const { return (*fn_)(std::forward<Args>(args)...); }

 private:
  std::shared_ptr<std::function<R(Args...)>> fn_;
};

using OnceClosure = OnceCallback<void()>;
using RepeatingClosure = RepeatingCallback<void()>;

// Marks a pointer bound without a reference.
template <class T>
T* Unretained(T* p) {
  // The pointer comes back unchanged and nothing keeps the object alive, so it must outlive each
  // callback it is bound into.
  return p;
}

namespace internal {

template <class F, class... Bound>
struct BoundOnce {
  F fn;
  std::tuple<Bound...> bound;
  template <class... Rest>
  decltype(auto) operator()(Rest&&... rest) && {
    // Bound values are moved out into the call, ahead of the run-time ones: BindOnce(&T::Set, p,
    // 1) run with 2 calls p->Set(1, 2). A second call would find moved-from values.
    return std::apply(
        [&](Bound&... b) -> decltype(auto) {
          return std::invoke(std::move(fn), std::move(b)..., std::forward<Rest>(rest)...);
        },
        bound);
  }
};

template <class F, class... Bound>
struct BoundRepeating {
  F fn;
  std::tuple<Bound...> bound;
  template <class... Rest>
  decltype(auto) operator()(Rest&&... rest) {
    // Bound values are passed as lvalues and stay in the tuple for the next run; a function that
    // takes one by non-const reference changes the stored value.
    return std::apply(
        [&](Bound&... b) -> decltype(auto) { return std::invoke(fn, b..., std::forward<Rest>(rest)...); },
        bound);
  }
};

}  // namespace internal

// Binds leading arguments (a member function takes its object first: a raw pointer, a counted
// reference or base::Unretained). The result converts to OnceCallback<Sig> of the remaining arguments.
template <class F, class... Args>
auto BindOnce(F&& f, Args&&... args) {
  // Decay stores arguments by value, even when the function takes a reference; std::ref binds the
  // caller's own object instead.
  return internal::BoundOnce<std::decay_t<F>, std::decay_t<Args>...>{
      std::forward<F>(f), std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...)};
}

template <class F, class... Args>
auto BindRepeating(F&& f, Args&&... args) {
  return internal::BoundRepeating<std::decay_t<F>, std::decay_t<Args>...>{
      std::forward<F>(f), std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...)};
}

}  // namespace base
