// The allocation counter of the grid tests, linked into this program as well.
#include "grid/alloc_counter.cpp"
