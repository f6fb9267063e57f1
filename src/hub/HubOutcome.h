/*
 * Holds either a value or an APIError in one variant, never both. The two implicit constructors
 * let a function return either one directly, as outcomeOfReply does, and the aliases name the
 * payloads the hub calls deliver.
 */
#pragma once

#include "hub/APIError.h"
#include "hub/HFModelDetail.h"
#include "hub/HFModelSummary.h"
#include "hub/HFOwner.h"
#include "hub/HFRepoFiles.h"

#include <QByteArray>
#include <QList>

#include <utility>
#include <variant>

// What a hub operation delivers: its value, or the APIError that ended it.
template <typename T> class HubOutcome {
public:
    HubOutcome(T value) : state(std::move(value)) {}
    HubOutcome(APIError error) : state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state); }
    explicit operator bool() const { return ok(); }
    // Check ok() first: std::get throws std::bad_variant_access when the outcome holds the other
    // alternative.
    const T& value() const { return std::get<T>(state); }
    const APIError& error() const { return std::get<APIError>(state); }

private:
    std::variant<T, APIError> state;
};

using DataOutcome = HubOutcome<QByteArray>;
using SearchOutcome = HubOutcome<QList<HFModelSummary>>;
using DetailOutcome = HubOutcome<HFModelDetail>;
using OwnerOutcome = HubOutcome<HFOwner>;
using RepoFilesOutcome = HubOutcome<HFRepoFiles>;
