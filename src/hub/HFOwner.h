#pragma once

#include <QString>

#include <optional>

// An organisation or user of the hub. Decoded by decodeOwner (HubJson.h); never encoded.
struct HFOwner {
    std::optional<QString> avatarUrl;   // fetched verbatim (http(s) only) as the avatar image
    std::optional<QString> fullname;   // the avatar's tooltip

    friend bool operator==(const HFOwner&, const HFOwner&) = default;
};
