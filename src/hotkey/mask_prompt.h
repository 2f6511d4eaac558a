// The prompt that teaches the last sampled colour to a mask number.
#pragma once

#include "platform/types.h"

inline constexpr const char* kPromptCaption = "ユーザ設定";
inline constexpr const char* kPromptText =
    "現在の色値を何番のマスクの色値として設定しますか？(0-29)";
inline constexpr const char* kRangeMessage = "0～29の範囲内の整数を入力してください。";

// Pulls the application to the front, asks for a mask number and stores
// CurrentColor into it. InputActive is true while it runs.
void ShowMaskPrompt();

// Brings `window` to the top even when another application has the
// foreground, by sharing that application's input state for the moment.
bool ForceForeground(WindowHandle window);
