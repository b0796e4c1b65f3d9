/*
 * Resolves backslash-separated paths to keys in two in-memory trees and stores typed byte values
 * in them. Lookup and creation share one path splitter and one case-blind comparison, so a key
 * made in one letter case is found in another. The typed setters go through Create and then
 * SetValue, so writing a value also makes the missing keys that lead to it.
 */
#include "emulator/registry.h"

#include <cctype>

namespace emu {

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: toupper is undefined for a negative char, which bytes above 0x7F can be.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> ToUtf16Le(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out.push_back(c);
    out.push_back(0);
  }
  return out;
}

RegKey* RegKey::FindSubkey(const std::string& key) const {
  for (const auto& sub : subkeys) {
    if (EqualsNoCase(sub->name, key)) return sub.get();
  }
  return nullptr;
}

// An existing key keeps the spelling it was created with. Each key has its own allocation, so the
// returned reference survives later additions to subkeys.
RegKey& RegKey::Subkey(const std::string& key) {
  if (RegKey* found = FindSubkey(key)) return *found;
  subkeys.push_back(std::make_unique<RegKey>());
  subkeys.back()->name = key;
  return *subkeys.back();
}

const RegValue* RegKey::FindValue(const std::string& value) const {
  for (const auto& entry : values) {
    if (EqualsNoCase(entry.first, value)) return &entry.second;
  }
  return nullptr;
}

// A replaced value keeps its position and first spelling. Appending a new one may move the
// vector's storage, so pointers from FindValue must not be held across this call.
void RegKey::SetValue(const std::string& value, uint32_t type, std::vector<uint8_t> data) {
  for (auto& entry : values) {
    if (EqualsNoCase(entry.first, value)) {
      entry.second = RegValue{type, std::move(data)};
      return;
    }
  }
  values.emplace_back(value, RegValue{type, std::move(data)});
}

// Empty parts are dropped: "\A\\B\" gives A and B. An empty path gives no parts, so Find and
// Create return the root itself.
static std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

RegKey* Registry::Find(RegRoot root, const std::string& path) {
  RegKey* key = &Root(root);
  for (const std::string& part : SplitPath(path)) {
    key = key->FindSubkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

RegKey& Registry::Create(RegRoot root, const std::string& path) {
  RegKey* key = &Root(root);
  for (const std::string& part : SplitPath(path)) key = &key->Subkey(part);
  return *key;
}

void Registry::SetBinary(RegRoot root, const std::string& path, const std::string& name,
                         std::vector<uint8_t> data) {
  Create(root, path).SetValue(name, 3 /* REG_BINARY */, std::move(data));
}

void Registry::SetString(RegRoot root, const std::string& path, const std::string& name,
                         const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  Create(root, path).SetValue(name, 1 /* REG_SZ */, std::move(data));
}

void Registry::SetMountedDevice(char letter, const std::string& devicePath) {
  // For E the value name is \DosDevices\E: and its backslashes stay, because only key paths are
  // split.
  std::string name = "\\DosDevices\\";
  name += letter;
  name += ':';
  SetBinary(RegRoot::LocalMachine, "SYSTEM\\MountedDevices", name, ToUtf16Le(devicePath));
}

}  // namespace emu
