// Thumbnails come from outside hosts that may be unreachable: a picture that fails to load is
// hidden, leaving its tinted box, instead of showing a broken-image mark.
export function hideBroken(event: Event): void {
  const img = event.currentTarget;
  if (img instanceof HTMLElement) img.style.visibility = 'hidden';
}
