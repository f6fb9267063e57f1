#pragma once

// How one store section of the Local tab is ordered; the menu keeps one per section.
enum class SortMode { name, sizeAsc, sizeDesc, dateOldest, dateNewest };
