// VELDRAKE wallpaper: replays a pro's rounds on one map. Classic script, loaded deferred after
// three.js and the overlay.
'use strict';

// ==== settings, data loading, texts, plate and clock ====

// ==== end of settings, data loading, texts, plate and clock ====

// ==== playback, scene, layers, shots, grenades, view cone, overlay ====

// ==== end of playback, scene, layers, shots, grenades, view cone, overlay ====

// ==== picker ====

// ==== end of picker ====
