#pragma once
// Closed forms of the guide modes of an E-plane coupler (to be filled).
#include "coupler/physics/constants.hpp"
