declare const __VELTO_PLATFORM__: string;
