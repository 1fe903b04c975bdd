/*
 * Expands one function list twice: into pointers that start null, and into a table giving each
 * pointer's name and address.
 */
#include "engine/ffapi.h"

namespace ffapi {

#define FFAPI(lib, fn) decltype(&::fn) fn = nullptr;
#include "engine/ffapi_list.inc"
#undef FFAPI

namespace {
const Binding kBindings[] = {
#define FFAPI(lib, fn) {lib, #fn, reinterpret_cast<void**>(&fn)},
#include "engine/ffapi_list.inc"
#undef FFAPI
};
} // namespace

std::span<const Binding> Bindings() { return kBindings; }

} // namespace ffapi
