/*
 * Draws no text page: every input, whatever its arguments, gets NotOurs.
 */
#include "thumbs/worker/text_page.h"

DecodeOutcome DrawTextPage(int, int, const WorkerLimits&) { return NotOurs(); }

