// A picture file opened by its name (UTF-16, any Unicode), as zirn opens one: only a
// regular file, at most a picture's 92,160 bytes read, a short file blank where it ends.
#pragma once

#include <string>

#include "base/result.h"
#include "picture/frame.h"

namespace view {

[[nodiscard]] base::Result<picture::Frame, base::Reason> open_picture(const std::wstring& name);

}  // namespace view
