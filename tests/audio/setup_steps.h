// The player's set-up steps that can fail, each with the verbatim text it reports: one table for
// the player's tests and the whole program's.
#pragma once

#include "platform/dsound/testing/dsound_testing.h"

struct SetupStep {
    dsound::Step step;
    const char* text;
};

inline constexpr SetupStep kSetupSteps[] = {
    {dsound::Step::Create, "Create DirectSound Failed!"},
    {dsound::Step::CooperativeLevel, "SetCooperativeLevel Failed"},
    {dsound::Step::CreatePrimary, "Create Primary Sound Buffer Failed!"},
    {dsound::Step::PrimarySetFormat, "Set Primary Format Failed!"},
    {dsound::Step::CreateSecondary, "Create Second Sound Buffer Failed!"},
    {dsound::Step::QueryNotify, "QueryInterface DirectSoundNotify Failed!"},
    {dsound::Step::SetNotificationPositions, "Set NotificationPosition Failed!"},
};
