#pragma once
// The workplace checks plug into WorkplaceChecks (core/workplace_check.h).
namespace WorkplaceArea {
// Registers Workplace as the provider of the checks. Idempotent.
void install();
} // namespace WorkplaceArea
