// Whether the desktop prefers dark colours; true until the root has read the media query at
// mount, then kept current on every change.

class SystemTheme {
  prefersDark = $state(true);
}

export const systemTheme = new SystemTheme();
