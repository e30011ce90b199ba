#pragma once
// The local run card in the local environment panel.
namespace LocalRunsScreensArea {
void install();
}
