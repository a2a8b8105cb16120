#include "coupler/driver/run_analysis.hpp"

int main() { return velmor::run_analysis(); }
