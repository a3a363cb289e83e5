// The headers nearly every test program reads, compiled once for the whole test tree and reused
// by each test program (see tervix_test in cmake/TervixModules.cmake). Only the standard library,
// GoogleTest and {fmt}: headers whose macros differ between test programs stay out of it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
