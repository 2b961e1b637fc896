#pragma once
// A debug hook that does nothing in this build; call sites stay for debugging builds.

namespace tarvik::mode {

template <class... Args>
inline void DebugLog(const Args&...) {}

}  // namespace tarvik::mode
