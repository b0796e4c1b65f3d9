// Writing the saved CIS block back, verified by reading back.
#pragma once

#include <cstdint>

int RestoreCis(const uint8_t saved[256]);
