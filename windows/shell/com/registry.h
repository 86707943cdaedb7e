// The registry values that make a COM class known, written and taken back for one user
// (HKEY_CURRENT_USER\Software\Classes) or the machine (HKEY_LOCAL_MACHINE\Software\Classes),
// the two halves of HKEY_CLASSES_ROOT.
#pragma once

#include <windows.h>

#include <span>
#include <string>

namespace com {

enum class Scope { user, machine };

// A string value: `name` empty for the key's default value.
struct Value {
  std::wstring key;  // below Software\Classes
  std::wstring name;
  std::wstring data;
};

// Writes every value (making its key). S_OK, or the first failure's HRESULT.
[[nodiscard]] HRESULT write_values(Scope scope, std::span<const Value> values);

// Takes back what write_values wrote: each value that still holds its data is deleted,
// then its key and the keys above it up to Software\Classes while they are empty, so that
// nothing is left that was not there, and nothing another program keeps there is lost.
[[nodiscard]] HRESULT remove_values(Scope scope, std::span<const Value> values);

}  // namespace com
