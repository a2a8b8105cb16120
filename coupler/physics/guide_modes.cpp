#include "coupler/physics/guide_modes.hpp"
