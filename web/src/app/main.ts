import 'pretendard/dist/web/variable/pretendardvariable-dynamic-subset.css';
import '../app.css';
import { mount, unmount } from 'svelte';
import Splash from './Splash.svelte';
import { restoreThemeBoot } from '../shell/theme';
import { sendEarlyCommands } from '../shell/earlyCommands';

// The first command goes out while the rest of the interface loads.
sendEarlyCommands();

// Before the first frame: the last applied colours, mode and text scale.
if (/android/i.test(navigator.userAgent)) document.documentElement.classList.add('android');
restoreThemeBoot();

// The splash draws now, in those colours, while the interface's code loads.
const target = document.getElementById('app')!;
const splash = mount(Splash, { target });

const app = import('./mountApp').then(({ mountApp }) => mountApp(target, () => void unmount(splash)));

export default app;
