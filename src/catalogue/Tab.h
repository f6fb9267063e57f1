#pragma once

// The two tabs of the menu: the local stores and the hub search.
enum class Tab { local, explore };
