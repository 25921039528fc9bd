// The benchmark program's parts, each printing its rows of the one table.
#pragma once

// What a hooked call site costs the game in every run (site_bench.cpp).
void hooked_sites();
