import 'pretendard/dist/web/variable/pretendardvariable-dynamic-subset.css';
import './app.css';
import { mount } from 'svelte';
import { restoreThemeBoot } from './shell/theme';
import AppRoot from './shell/AppRoot.svelte';

// Before the first frame: the last applied colours, mode and text scale.
if (/android/i.test(navigator.userAgent)) document.documentElement.classList.add('android');
restoreThemeBoot();

const app = mount(AppRoot, { target: document.getElementById('app')! });

export default app;
