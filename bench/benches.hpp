// The benchmark program's parts, each printing its rows of the one table.
#pragma once

// What a hooked call site costs the game in every run (site_bench.cpp).
void hooked_sites();

// How soon the development loader brings a new build to the game, and how
// long the game is without the plug-in meanwhile (reload_bench.cpp). Leaves
// a plug-in loaded at the frame tick site: run last.
void reload_swaps();
