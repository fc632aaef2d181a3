#pragma once

#include <utility>

namespace ptt {

// Assigns `value` to a model's `field` and emits the model's `signal`, only
// when the value differs (a binding re-evaluates on a real change only).
template <class Object, class T, class Signal>
void assignAndNotify(Object* object, T& field, T value, Signal signal) {
    if (field == value) return;
    field = std::move(value);
    emit(object->*signal)();
}

}  // namespace ptt
