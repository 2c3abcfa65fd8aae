// The result type of the library's plain C services.
#pragma once

enum VEKLibStatus : int {
  VEKLibSuccess = 0,
  VEKLibError = -1,
};
