// A value computed once per process, on first use, by the platform's own
// one-time initialisation: safe when several threads arrive first at the same
// time, and constant-initialised itself, so it needs no hidden guard.
#pragma once

#include <windows.h>

namespace common {

template <typename T>
class OnceValue {
 public:
  constexpr OnceValue() = default;
  OnceValue(const OnceValue&) = delete;
  OnceValue& operator=(const OnceValue&) = delete;

  // The value made by `make()` at the first call; later calls return it.
  template <typename Make>
  T Get(Make make) {
    Context<Make> context{this, &make};
    InitOnceExecuteOnce(&once_, &Run<Make>, &context, nullptr);
    return value_;
  }

 private:
  template <typename Make>
  struct Context {
    OnceValue* self;
    Make* make;
  };

  template <typename Make>
  static BOOL CALLBACK Run(PINIT_ONCE, PVOID parameter, PVOID*) {
    auto* context = static_cast<Context<Make>*>(parameter);
    context->self->value_ = (*context->make)();
    return TRUE;
  }

  INIT_ONCE once_ = INIT_ONCE_STATIC_INIT;
  T value_{};
};

}  // namespace common
