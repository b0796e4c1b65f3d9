// The product located through the drive letters: the first CD-ROM drive from
// D: to Z: whose parent USB device has the product's ids, reached through
// the transport that TransportSelector chooses for that drive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/product_locator.h"
#include "scsi/windows/transport_selector.h"

class DriveLetterLocator : public ProductLocator {
 public:
  // Scans D: to Z: in order (GetDriveTypeA, ResolveUsbParent, ReadUsbIdentity
  // for each CD-ROM drive). The identity holds the fields of the drive that
  // matched; when none matched, it is cleared.
  [[nodiscard]] bool FindProduct(ProductIdentity* identity) override;
  // A transport bound to the drive found last; none before a drive was
  // found or when no transport could be bound to it. The drive is never
  // refused as unusable.
  [[nodiscard]] ProductAccess Open(RunMode mode) override;
  // "E:" (or "E", "e:", "E:\"): FindProduct looks at that drive alone.
  [[nodiscard]] bool ChooseDevice(const std::string& name, std::string* error) override;
  ProductLocation LocationFound() override;
  // Every CD-ROM drive from D: to Z: (or the chosen one) whose parent USB
  // device has the product's ids, in letter order.
  std::vector<FoundProduct> FindProducts() override;
  std::unique_ptr<ProductLocator> NewOfTheSameKind() const override;

 private:
  static constexpr int32_t kNoDrive = -1;
  // The scan of FindProduct and FindProducts: each product in letter order,
  // until found says to stop (it returns false).
  void Scan(const std::function<bool(int32_t index, const ProductIdentity& identity)>& found);
  int32_t driveIndex_ = kNoDrive;
  int32_t chosenDrive_ = kNoDrive;  // the only drive scanned, when chosen
  TransportSelector selector_;  // keeps the system's answer for this locator
};
