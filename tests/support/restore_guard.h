// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Guards for what a test changes for the whole process, so the tests after it start from what
// was there before, also when the test stops at a failed assertion.
#pragma once

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Remembers the named environment variables (set or not) and puts them back when it goes.
// Set and Unset change them meanwhile; a name not given at construction is remembered on its
// first change.
class TEnvironmentGuard {
public:
    TEnvironmentGuard() = default;
    explicit TEnvironmentGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) Remember(name);
    }
    ~TEnvironmentGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    TEnvironmentGuard(const TEnvironmentGuard&) = delete;
    TEnvironmentGuard& operator=(const TEnvironmentGuard&) = delete;

    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name) {
        Remember(name);
        unsetenv(name.c_str());
    }

private:
    void Remember(const std::string& name) {
        for (const auto& [known, value] : saved_)
            if (known == name) return;
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `restore` when it goes: for a process-wide setting that has its own setter but no
// environment variable (the icon theme, a registry of writers).
class TRestoreGuard {
public:
    explicit TRestoreGuard(std::function<void()> restore) : restore_(std::move(restore)) {}
    ~TRestoreGuard() {
        if (restore_) restore_();
    }
    TRestoreGuard(const TRestoreGuard&) = delete;
    TRestoreGuard& operator=(const TRestoreGuard&) = delete;

private:
    std::function<void()> restore_;
};
