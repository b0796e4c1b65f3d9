// One run of the updater against the product that a locator finds: the
// identity report, and the update procedure with its dialogs.
#pragma once

#include <optional>

#include "app/product_locator.h"
#include "app/run_context.h"
#include "app/run_report.h"

// Looks for the product once.
std::optional<ProductIdentity> LookForProduct(ProductLocator& locator);

// The run on what LookForProduct found: opens the product's channel, does
// what the mode asks and closes the channel again on every path. Every fact
// goes to the context's journal, whose report is returned with the outcome
// (the outcome itself is the caller's to journal, with its exit status).
// An interrupt held back while the device was written ends the run at once
// after the channel is closed, with interruptHeld set and the hold still
// on: the caller then ends the process by it.
[[nodiscard]] RunReport RunOnProduct(RunContext& context, ProductLocator& locator,
                                     const std::optional<ProductIdentity>& product);

// LookForProduct, then RunOnProduct.
[[nodiscard]] RunReport RunUpdater(RunContext& context, ProductLocator& locator);

// Sends mode C's image path to the debugger output and prints mode A's
// banner on the run's console.
void PrepareConsole(const RunContext& context);

// After an interrupt that was held: says so on the run's console and ends
// the process as the interrupt asked.
[[noreturn]] void EndHeldInterrupt(RunContext& context);
